// The sort run with one failing platform call, for every call of a run:
// whatever fails, the menu directory ends either exactly as it was or as
// the complete sorted result, and the run says which with its report and
// exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "menu_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// The report texts of the numbers a failing call can end the run with.
const std::map<int, std::string>& ReportTexts() {
  static const std::map<int, std::string> texts = {
      {53, "File not found"},         {57, "Device I/O error"}, {61, "Disk full"},
      {62, "Input past end of file"}, {67, "Too many files"},   {68, "Device unavailable"},
      {70, "Permission denied"},      {71, "Disk not ready"},   {75, "Path/File access error"},
      {76, "Path not found"},
  };
  return texts;
}

// No backup is deleted before every file written has been committed, each
// before it was closed, and then the directory.
std::string CheckCommitsBeforeDeletes(const std::vector<Call>& calls) {
  std::map<int, std::string> openFiles;  // handle -> name
  std::set<int> unsaved;                 // handles written since their commit
  std::set<std::string> uncommitted;     // names written and not yet committed
  bool directoryCommitted = true;
  bool faultSeen = false;    // from here the ending may close unsaved files
  bool pageWritten = false;  // a page file has been written: the rewrite is under way
  for (const Call& call : calls) {
    faultSeen = faultSeen || call.injected;
    if (call.kind == "open" || call.kind == "create") {
      openFiles[call.handle] = call.name;
    } else if (call.kind == "write") {
      // The journal and the run's copies are committed as they are written;
      // the directory matters for the page files.
      const std::string& name = openFiles[call.handle];
      unsaved.insert(call.handle);
      if (name.starts_with("PAGE") && !name.starts_with("PAGESORT")) {
        pageWritten = true;
        uncommitted.insert(name);
        directoryCommitted = false;
      }
    } else if (call.kind == "flush" && !call.injected) {
      unsaved.erase(call.handle);
      uncommitted.erase(openFiles[call.handle]);
    } else if (call.kind == "close") {
      if (unsaved.count(call.handle) != 0 && !faultSeen) {
        return "closed before its commit: " + openFiles[call.handle];
      }
    } else if (call.kind == "syncdirectory" && !call.injected) {
      if (uncommitted.empty()) directoryCommitted = true;
    } else if (call.kind == "remove" && call.name.find(".BAK") != std::string::npos &&
               pageWritten && (!uncommitted.empty() || !directoryCommitted)) {
      // Only the deletes after the rewrite began matter: the load's deletes
      // of stale backups come before any page file is written.
      return "backup deleted before the commits: call " + std::to_string(call.number);
    }
  }
  return "";
}

int CountCalls(const TempDir& dir, const TempDir& scratch) {
  std::string countFile = (scratch / "count").string();
  testsupport::ProgramRun run = testsupport::RunProgram(
      PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {"--count-calls=" + countFile}});
  EXPECT_EQ(run.exitStatus, 0);
  std::ifstream in(countFile);
  int count = 0;
  in >> count;
  return count;
}

TEST(FaultSweepTest, BackupsGoOnlyAfterTheWrittenFilesAndTheDirectoryAreOnTheDevice) {
  TempDir dir;
  TempDir scratch;
  WriteSixPages(dir);
  std::string log = (scratch / "log").string();
  testsupport::ProgramRun run =
      testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {"--log=" + log}});
  ASSERT_EQ(run.exitStatus, 0);
  std::vector<Call> calls = ReadLog(log);
  EXPECT_EQ(CheckCommitsBeforeDeletes(calls), "");
  // The check has something to check: eight page files written, then the
  // directory, then the backups deleted.
  int commits = 0;
  int directoryCommit = -1;
  int firstBackupDeleted = -1;
  int lastPageCommit = -1;
  std::map<int, std::string> openFiles;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == "create" || calls[i].kind == "open") {
      openFiles[calls[i].handle] = calls[i].name;
    }
    if (calls[i].kind == "flush" && openFiles[calls[i].handle].rfind("PAGESORT", 0) != 0) {
      ++commits;
      lastPageCommit = static_cast<int>(i);
    }
    // The directory sync that counts comes before the first backup goes
    // (another, before the journal goes, comes after them).
    if (calls[i].kind == "syncdirectory" && firstBackupDeleted < 0) {
      directoryCommit = static_cast<int>(i);
    }
    if (calls[i].kind == "remove" && calls[i].name == "PAGE1.BAK") {
      firstBackupDeleted = static_cast<int>(i);
    }
  }
  EXPECT_EQ(commits, 8);
  EXPECT_GE(directoryCommit, 0);
  EXPECT_GT(firstBackupDeleted, lastPageCommit);
  EXPECT_GT(firstBackupDeleted, directoryCommit);
  EXPECT_GT(directoryCommit, lastPageCommit);
}

TEST(FaultSweepTest, EveryFailingCallLeavesTheStartOrTheSortedResult) {
  const DirectoryState sorted = SortedSixPages();
  TempDir scratch;
  int calls = 0;
  {
    TempDir dir;
    WriteSixPages(dir);
    calls = CountCalls(dir, scratch);
    ASSERT_GT(calls, 100);
    EXPECT_EQ(StateOf(dir), sorted);
  }

  struct FaultKind {
    const char* flag;
    std::set<int> statuses;  // the exit statuses this fault may end a run with
  };
  const std::vector<FaultKind> kinds = {
      {"--short-write=0", {61}},
      {"--errno=EIO", {57, 75}},
      {"--errno=EROFS", {70, 75}},
      // A current directory that cannot be read is an unavailable device.
      {"--errno=EACCES", {68, 75}},
  };
  int tried = 0;
  std::map<std::string, int> outcomes;
  for (const FaultKind& kind : kinds) {
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(kind.flag) + " at call " + std::to_string(k));
      TempDir dir;
      WriteSixPages(dir);
      const DirectoryState start = StateOf(dir);
      std::string log = (scratch / "log").string();
      testsupport::ProgramRun run = testsupport::RunProgram(
          PAGESORT_UNDER_TEST_BINARY,
          {dir.path(), "c", {"--fail-call=" + std::to_string(k), kind.flag, "--log=" + log}});
      ++tried;
      std::vector<Call> log_calls = ReadLog(log);
      Call injectedCall;
      for (const Call& call : log_calls) {
        if (call.injected) injectedCall = call;
      }
      const std::string injectedKind = injectedCall.kind + " " + injectedCall.name;

      EXPECT_EQ(CheckCommitsBeforeDeletes(log_calls), "");
      DirectoryState after = StateOf(dir);
      if (run.exitStatus == 0) {
        ++outcomes["completed"];
        EXPECT_TRUE(run.output.ends_with("All page data files were successfully sorted.\r\n"))
            << run.output;
        EXPECT_EQ(after, sorted) << "fault in " << injectedKind << ":"
                                 << Differences(sorted, after);
      } else {
        ++outcomes[std::to_string(run.exitStatus) + " after a failed " + injectedCall.kind];
        EXPECT_TRUE(kind.statuses.count(run.exitStatus) != 0)
            << "exit status " << run.exitStatus << " after a failed " << injectedKind;
        auto text = ReportTexts().find(run.exitStatus);
        ASSERT_NE(text, ReportTexts().end()) << run.exitStatus;
        EXPECT_TRUE(EndsWithReport(run.output, text->second)) << run.output;
        if (injectedCall.kind == "remove" && after != start) {
          // A backup that could not be deleted once the sorted pages were
          // on the device: the pages stand sorted, that one backup is left,
          // and the run says so.
          ++outcomes["75 after a failed delete, of which sorted with one backup left"];
          EXPECT_EQ(run.exitStatus, 75);
          DirectoryState rest = after;
          EXPECT_EQ(rest.erase(injectedCall.name), 1u) << Differences(sorted, after);
          EXPECT_EQ(rest, sorted) << Differences(sorted, after);
          continue;
        }
        EXPECT_EQ(after, start) << "fault in " << injectedKind << ", exit " << run.exitStatus << ":"
                                << Differences(start, after);
      }
    }
  }
  std::cout << "fault sweep: " << tried << " faults tried over " << calls << " calls\n";
  for (const auto& [outcome, count] : outcomes)
    std::cout << "  " << count << " " << outcome << "\n";
  ::testing::Test::RecordProperty("faults_tried", tried);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The same sweep over a menu with everything a rollback must give back byte
// for byte: a short page that the load completes, a password file without
// page that the rewrite overwrites, a stale backup beside its page, and a
// password file whose first line is empty.
TEST(FaultSweepTest, EveryFailingCallOfAMixedMenuLeavesTheStartOrTheSortedResult) {
  TempDir scratch;
  DirectoryState sorted;
  int calls = 0;
  {
    TempDir dir;
    WriteCrashMenu(dir);
    calls = CountCalls(dir, scratch);
    ASSERT_GT(calls, 100);
    sorted = StateOf(dir);
  }
  int completed = 0;
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE("EIO at call " + std::to_string(k));
    TempDir dir;
    WriteCrashMenu(dir);
    const DirectoryState start = StateOf(dir);
    testsupport::ProgramRun run = testsupport::RunProgram(
        PAGESORT_UNDER_TEST_BINARY,
        {dir.path(), "c", {"--fail-call=" + std::to_string(k), "--errno=EIO"}});
    const DirectoryState after = StateOf(dir);
    if (run.exitStatus == 0) {
      ++completed;
      EXPECT_EQ(after, sorted) << Differences(sorted, after);
    } else {
      EXPECT_EQ(after, start) << "exit " << run.exitStatus << ":" << Differences(start, after);
    }
  }
  std::cout << "mixed menu: " << calls << " failing calls tried, " << completed
            << " of them runs that went through\n";
}

}  // namespace
}  // namespace e2e
