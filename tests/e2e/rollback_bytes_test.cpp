// A run that stops with a fatal error gives every file back byte for byte
// and mode for mode: the page that the repair completed, the password file
// without page that the rewrite replaced, and every moved file. Names it
// cannot tell apart, and an existence test that fails, stop it before any
// change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

TEST(RollbackBytesTest, AMalformedPageGivesBackTheShortPageTheRepairCompleted) {
  TempDir dir;
  dir.Write("PAGE1.DAT", ShortPageOne());
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE2.PAS", "alpha pw\r\n");
  // A record cut short by the end of the file: the repair cannot read it.
  dir.Write("PAGE3.DAT", "\"Echo\"\r\n\"Echo item 1\",\"C:\",\"");
  dir.Write("PAGE4.DAT", Page("Delta"));
  const DirectoryState before = StateOf(dir);

  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 62);
  EXPECT_TRUE(EndsWithReport(run.output, "Input past end of file")) << run.output;
  // Page 1 was completed before page 3 was read.
  EXPECT_NE(run.output.find("Reading data from: PAGE3.DAT files."), std::string::npos);
  DirectoryState after = StateOf(dir);
  EXPECT_EQ(after, before) << Differences(before, after);
  EXPECT_EQ(dir.Read("PAGE1.DAT"), ShortPageOne());
}

// The calls of a clean run of the crash menu under the fault injector, each
// with the name of the file its handle is open on.
struct LoggedCall {
  Call call;
  std::string file;
};

// The crash menu, with or without its stale backup PAGE6.BAK.
void WriteMenu(const TempDir& dir, bool staleBackup) {
  WriteCrashMenu(dir);
  if (!staleBackup) std::filesystem::remove(dir / "PAGE6.BAK");
}

std::vector<LoggedCall> CrashMenuCalls(bool staleBackup) {
  TempDir dir;
  TempDir scratch;
  WriteMenu(dir, staleBackup);
  std::string log = (scratch / "log").string();
  testsupport::ProgramRun run =
      testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {"--log=" + log}});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::map<int, std::string> open;
  std::vector<LoggedCall> calls;
  for (const Call& call : ReadLog(log)) {
    if (call.kind == "open" || call.kind == "create") {
      open[call.handle] = call.name;
    }
    calls.push_back({call, call.handle >= 0 ? open[call.handle] : call.name});
  }
  return calls;
}

// The number of the last call of `kind` on `file` (before call `before`,
// when given); 0 when there is none.
int LastCall(const std::vector<LoggedCall>& calls, const std::string& kind, const std::string& file,
             int before = 0) {
  int number = 0;
  for (const LoggedCall& c : calls) {
    if (before > 0 && c.call.number >= before) break;
    if (c.call.kind == kind && (file.empty() || c.file == file)) number = c.call.number;
  }
  return number;
}

// Fails, one run each, the calls of the rewrite from the replacement of the
// password file without page (PAGE4.PAS, set aside) to the commit record;
// each run must leave the directory as it was.
void FailTheRewriteAfterTheReplacement(bool staleBackup) {
  std::vector<LoggedCall> calls = CrashMenuCalls(staleBackup);
  // The move that sets PAGE4.PAS aside.
  int overwrite = 0;
  for (const LoggedCall& c : calls) {
    if (c.call.kind == "rename" && c.call.name == "PAGE4.PAS") {
      overwrite = c.call.number;
      break;
    }
  }
  ASSERT_GT(overwrite, 0);

  struct Case {
    const char* what;
    int call;
    int tries = 1;
  };
  const int commitRecord = LastCall(calls, "write", "PAGESORT.JNL");
  const Case cases[] = {
      {"the write of PAGE4.PAS's new bytes", LastCall(calls, "write", "PAGE4.PAS")},
      {"the commit of PAGE4.PAS", LastCall(calls, "flush", "PAGE4.PAS")},
      {"the last write of PAGE6.DAT", LastCall(calls, "write", "PAGE6.DAT")},
      {"the commit of PAGE6.DAT", LastCall(calls, "flush", "PAGE6.DAT")},
      {"the directory commit after the rewrite", LastCall(calls, "syncdirectory", "", commitRecord),
       2},
      {"the write of the commit record", commitRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.call, overwrite);
    TempDir dir;
    WriteMenu(dir, staleBackup);
    const DirectoryState before = StateOf(dir);
    // A directory sync that fails is tried once more: the next call fails
    // too.
    std::vector<std::string> faults = {"--fail-call=" + std::to_string(c.call), "--errno=EIO"};
    if (c.tries > 1) faults.push_back("--fail-call=" + std::to_string(c.call + 1));
    testsupport::ProgramRun run =
        testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", faults});
    EXPECT_TRUE(run.exitStatus == 57 || run.exitStatus == 75) << run.output;
    EXPECT_EQ(RowCount(run.output, kSortedRow), 0);
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after, before) << Differences(before, after);
    EXPECT_EQ(after["PAGE4.PAS"], (FileState{"orphan pw\r\n", 0640}));
    EXPECT_EQ(after["PAGE1.DAT"].bytes, ShortPageOne());
  }
}

TEST(RollbackBytesTest, AFailureAfterTheOrphanPasswordFileWasReplacedGivesItBack) {
  FailTheRewriteAfterTheReplacement(/*staleBackup=*/false);
}

// The same with a stale backup beside its page (PAGE6.BAK beside PAGE6.DAT),
// which the run sets aside before it moves the page: a run that then fails
// must give it back too.
TEST(RollbackBytesTest, AFailureAfterTheMovesGivesBackTheStaleBackupSetAside) {
  FailTheRewriteAfterTheReplacement(/*staleBackup=*/true);
}

TEST(RollbackBytesTest, RunFileNamesInTwoLetterCasesStopTheRunBeforeAnyChange) {
  struct Case {
    const char* twin;
    const char* partner;  // written in upper case first, when the six pages have no such file
  };
  const Case cases[] = {
      {"page1.dat", nullptr},
      {"Page2.pas", nullptr},
      {"ppass3.BAK", "PPASS3.BAK"},
      {"pagesort.b01", "PAGESORT.B01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twin);
    TempDir dir;
    WriteSixPages(dir);
    if (c.partner != nullptr) dir.Write(c.partner, "left by an earlier run\r\n");
    dir.Write(c.twin, "the same name in other letters\r\n");
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run = RunSorter(dir);
    EXPECT_EQ(run.exitStatus, 75);
    EXPECT_TRUE(EndsWithReport(run.output, "Path/File access error")) << run.output;
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after, before) << Differences(before, after);
    EXPECT_FALSE(dir.Exists("PAGE1.BAK"));
  }
}

// An I/O error on the stat(2) that tests whether a file is there, aimed by
// strace at the real system call: the run stops, nothing changed; it never
// sorts with that file taken for missing.
TEST(RollbackBytesTest, AnIoErrorOnAnExistenceTestStopsTheRunBeforeAnyChange) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  RunTrace trace = RunTrace::Of([](const TempDir& dir) { WriteCrashMenu(dir); });
  // A name that the directory's listing does not hold is not tested one by
  // one (a gap in the numbers, where a page could be): an I/O error while
  // the directory is listed stands for it.
  struct Case {
    const char* call;
    const char* name;
  } cases[] = {
      {"newfstatat", "\"PAGE3.DAT\""},  // a page
      {"newfstatat", "\"PAGE2.PAS\""},  // a page's password file
      {"getdents64", ""},               // the listing that tells which names are there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.name);
    int invocation = trace.InvocationOf(c.call, {c.name});
    ASSERT_GT(invocation, 0);
    TempDir dir;
    WriteCrashMenu(dir);
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run = RunSorterUnderStrace(
        dir,
        {"-e", "inject=" + std::string(c.call) + ":error=EIO:when=" + std::to_string(invocation)});
    EXPECT_TRUE(run.exitStatus == 57 || run.exitStatus == 75) << run.output;
    EXPECT_TRUE(EndsWithReport(run.output, "Device I/O error") ||
                EndsWithReport(run.output, "Path/File access error"))
        << run.output;
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after, before) << Differences(before, after);
  }
}

}  // namespace
}  // namespace e2e
