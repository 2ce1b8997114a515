// Journals that a run finds and cannot simply follow: one whose last record
// is cut off or changed is recovered as far as the directory agrees with it
// without that record; one that is not ours, an older pagesort's, damaged
// before its last record, damaged where the directory shows the run had
// begun, or read-only stops the run before any change, and stays with every
// other file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// The journal cut inside its last line, as a power cut in the middle of
// its last write leaves it.
void CutInsideLastLine(const TempDir& dir) {
  std::string bytes = dir.Read("PAGESORT.JNL");
  size_t lastStart = bytes.rfind("\r\n", bytes.size() - 3) + 2;
  dir.Write("PAGESORT.JNL", bytes.substr(0, lastStart + (bytes.size() - lastStart) / 2));
}

// How many lines of the journal begin with `keyword`.
int Records(const TempDir& dir, const std::string& keyword) {
  std::string bytes = "\n" + dir.Read("PAGESORT.JNL");
  int count = 0;
  for (size_t at = bytes.find("\n" + keyword + " "); at != std::string::npos;
       at = bytes.find("\n" + keyword + " ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(BadJournalTest, EachJournalIsRecoveredOrRefusedBeforeAnyChange) {
  const DirectoryState sorted = SortedState(WriteCrashMenu);
  const bool strace = !StracePath().empty();

  enum Result { kRecovered, kRefused };
  struct Case {
    const char* what;
    bool killed;  // made from a real run killed under strace
    std::function<void(const TempDir&)> make;
    Result result;
  };
  const std::vector<Case> cases = {
      {"empty: the header never reached the disk", false,
       [](const TempDir& dir) {
         WriteCrashMenu(dir);
         dir.Write("PAGESORT.JNL", "");
       },
       kRecovered},
      {"torn inside the plan, before the first move", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "renameat2", "PAGE1.DAT");
         ASSERT_EQ(Records(dir, "PLAN"), 1);
         CutInsideLastLine(dir);
       },
       kRecovered},
      {"torn inside the commit record, every file written", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "unlink", "PAGE1.BAK");
         ASSERT_EQ(Records(dir, "COMMIT"), 1);
         CutInsideLastLine(dir);
       },
       kRecovered},
      {"one byte of the commit record changed", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "unlink", "PAGE1.BAK");
         std::string bytes = dir.Read("PAGESORT.JNL");
         bytes[bytes.rfind("COMMIT") + 2] = 'X';
         dir.Write("PAGESORT.JNL", bytes);
       },
       kRecovered},
      {"lower-case pagesort.jnl of a run killed after its first moves", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "renameat2", "PAGE2.PAS");
         std::filesystem::rename(dir / "PAGESORT.JNL", dir / "pagesort.jnl");
       },
       kRecovered},
      {"garbage bytes", false,
       [](const TempDir& dir) {
         WriteCrashMenu(dir);
         dir.Write("PAGESORT.JNL", std::string("\x89\x00\xff\xfe\x1a junk \x07\r\n\x80", 14));
       },
       kRefused},
      {"another program's text file of that name", false,
       [](const TempDir& dir) {
         WriteCrashMenu(dir);
         dir.Write("PAGESORT.JNL", "Journal of the menu, 3 May:\r\nadded the games page\r\n");
       },
       kRefused},
      {"the journal of an older pagesort", false,
       [](const TempDir& dir) {
         WriteCrashMenu(dir);
         dir.Write("PAGESORT.JNL", "PAGESORT JOURNAL 1 4A2B9C11\r\n");
       },
       kRefused},
      {"ours, its plan damaged before the commit record", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "unlink", "PAGE1.BAK");
         std::string bytes = dir.Read("PAGESORT.JNL");
         size_t at = bytes.find("PAGE3.DAT");
         ASSERT_NE(at, std::string::npos);
         ASSERT_LT(at, bytes.find("\r\nCOMMIT "));
         bytes[at + 4] = '8';
         dir.Write("PAGESORT.JNL", bytes);
       },
       kRefused},
      {"ours, one byte of its plan, the last record, changed in the middle of the rewrite", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "write", "\\\"Bravo\\\"");
         ASSERT_EQ(Records(dir, "COMMIT"), 0);
         ASSERT_TRUE(dir.Exists("PAGE1.DAT") && dir.Exists("PAGE1.BAK"));
         std::string bytes = dir.Read("PAGESORT.JNL");
         bytes[bytes.find("PAGE3.DAT") + 4] = '8';
         dir.Write("PAGESORT.JNL", bytes);
       },
       kRefused},
      {"ours, read-only", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "renameat2", "PAGE2.PAS");
         SetMode(dir, "PAGESORT.JNL", 0444);
       },
       kRefused},
      {"ours, under two names that differ in letter case", true,
       [](const TempDir& dir) {
         KilledCrashRun(dir, "renameat2", "PAGE2.PAS");
         dir.Write("pagesort.jnl", dir.Read("PAGESORT.JNL"));
       },
       kRefused},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.killed && !strace) continue;
    TempDir dir;
    c.make(dir);
    if (HasFatalFailure()) return;
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run = RunSorter(dir);
    DirectoryState after = StateOf(dir);
    if (c.result == kRecovered) {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(RowCount(run.output, kPutBackRow), 1) << run.output;
      EXPECT_EQ(after, sorted) << Differences(sorted, after);
      EXPECT_TRUE(RunFilesLeft(after).empty());
    } else {
      EXPECT_EQ(run.exitStatus, 75) << run.output;
      EXPECT_TRUE(EndsWithReport(run.output, "Path/File access error")) << run.output;
      EXPECT_EQ(RowCount(run.output, kPutBackRow), 0);
      EXPECT_EQ(after, before) << Differences(before, after);
    }
  }
  if (!strace)
    GTEST_SKIP() << "strace is missing or may not trace here: the journals of killed "
                    "runs were not tried";
}

// A journal refused as read-only is the user's to deal with: once it may be
// written again, the next run puts the interrupted run back and sorts.
TEST(BadJournalTest, AReadOnlyJournalMadeWritableIsRecovered) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  const DirectoryState sorted = SortedState(WriteCrashMenu);
  TempDir dir;
  KilledCrashRun(dir, "renameat2", "PAGE2.PAS");
  if (HasFatalFailure()) return;
  SetMode(dir, "PAGESORT.JNL", 0444);
  ASSERT_EQ(RunSorter(dir).exitStatus, 75);
  SetMode(dir, "PAGESORT.JNL", 0644);
  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(RowCount(run.output, kPutBackRow), 1) << run.output;
  DirectoryState after = StateOf(dir);
  EXPECT_EQ(after, sorted) << Differences(sorted, after);
}

}  // namespace
}  // namespace e2e
