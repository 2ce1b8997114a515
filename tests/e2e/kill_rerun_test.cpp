// The built program killed (SIGKILL) at every system call of a run, then run
// again: whatever instant the kill came, the second run ends with the sorted
// directory, byte for byte and mode for mode, and none of the run's own
// files left; it says in one row whether it put an interrupted run back or
// finished it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// One kill: the `invocation`th call named `name`.
struct Kill {
  std::string name;
  int invocation = 0;
};

struct KillResult {
  std::string failure;  // empty when the rerun gave the expected directory
  std::string outcome;  // for the tally
};

// The journal's state after the kill, as the rerun should report it.
enum class Left { kNoJournal, kUncommitted, kCommitted };

Left JournalLeft(const TempDir& dir) {
  if (!dir.Exists("PAGESORT.JNL")) return Left::kNoJournal;
  std::string bytes = dir.Read("PAGESORT.JNL");
  return bytes.find("\r\nCOMMIT ") != std::string::npos ? Left::kCommitted : Left::kUncommitted;
}

// The directory a clean run gives, and what a second run gives on that: a
// rerun after a kill past the commit finishes the run and then sorts the
// sorted pages once more. (The two differ only in the mode of PAGE4.PAS: the
// first run overwrites the password file without page in place, the second
// moves it aside as page 4's and creates it anew.)
struct Expected {
  DirectoryState start;
  DirectoryState once;
  DirectoryState twice;
};

KillResult KillAndRerun(const Kill& kill, const Expected& expected) {
  KillResult result;
  TempDir dir;
  WriteCrashMenu(dir);
  testsupport::ProgramRun killed =
      RunSorterUnderStrace(dir, {"-e", KillAt(kill.name, kill.invocation)});
  std::string where = kill.name + " #" + std::to_string(kill.invocation) + ": ";
  if (killed.signal != SIGKILL) {
    result.failure = where + "the run was not killed (exit " + std::to_string(killed.exitStatus) +
                     ", signal " + std::to_string(killed.signal) + ")";
    return result;
  }
  Left left = JournalLeft(dir);
  const DirectoryState* wanted = &expected.once;
  if (left == Left::kCommitted) wanted = &expected.twice;
  if (left == Left::kNoJournal) {
    // Without a journal the run had changed nothing yet, or it was done.
    DirectoryState killedState = StateOf(dir);
    if (killedState == expected.once) {
      wanted = &expected.twice;
      result.outcome = "no journal: the run was done";
    } else if (killedState != expected.start) {
      result.failure = where + "no journal, and the directory is neither the start nor sorted:" +
                       Differences(expected.start, killedState);
      return result;
    } else {
      result.outcome = "no journal: nothing changed yet";
    }
  }

  testsupport::ProgramRun rerun = RunSorter(dir);
  DirectoryState after = StateOf(dir);
  if (rerun.exitStatus != 0) {
    result.failure = where + "the rerun ended with " + std::to_string(rerun.exitStatus) + "\n" +
                     rerun.output.substr(rerun.output.size() > 300 ? rerun.output.size() - 300 : 0);
    return result;
  }
  if (after != *wanted) {
    result.failure = where + "the rerun left" + Differences(*wanted, after);
    return result;
  }
  if (RowCount(rerun.output, kSortedRow) != 1) {
    result.failure = where + "the rerun did not say the pages were sorted";
    return result;
  }
  // The recovery row, once, before the load reads the first page; none
  // when the kill left no journal.
  int putBack = RowCount(rerun.output, kPutBackRow);
  int finished = RowCount(rerun.output, kFinishedRow);
  std::string_view row = left == Left::kCommitted ? kFinishedRow : kPutBackRow;
  if (left == Left::kNoJournal) {
    if (putBack + finished != 0) result.failure = where + "a recovery row without a journal";
  } else if (putBack + finished != 1 || RowCount(rerun.output, row) != 1) {
    result.failure = where + "the rerun's rows do not say \"" + std::string(row) + "\"";
  } else if (rerun.output.find(row) > rerun.output.find("Reading data from:")) {
    result.failure = where + "the recovery row comes after the load";
  } else {
    result.outcome = left == Left::kCommitted ? "finished after the commit" : "put back";
  }
  return result;
}

TEST(KillRerunTest, AKillAtEverySystemCallIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";

  // A clean run on a copy, and a second run on its result: the expected
  // directories; and every system call the run makes.
  Expected expected;
  RunTrace trace = RunTrace::Of([&](const TempDir& dir) { WriteCrashMenu(dir); });
  ASSERT_EQ(trace.run.exitStatus, 0) << trace.run.output;
  {
    TempDir dir;
    WriteCrashMenu(dir);
    expected.start = StateOf(dir);
    ASSERT_EQ(RunSorter(dir).exitStatus, 0);
    expected.once = StateOf(dir);
    ASSERT_EQ(RunSorter(dir).exitStatus, 0);
    expected.twice = StateOf(dir);
  }
  ASSERT_TRUE(RunFilesLeft(expected.once).empty());
  ASSERT_EQ(expected.once.count("PAGE6.BAK"), 0u);
  ASSERT_EQ(expected.once.at("PAGE4.PAS"), (FileState{"delta pw\r\n", 0640}));
  ASSERT_EQ(Differences(expected.once, expected.twice), " ~PAGE4.PAS");

  // strace counts when= per system call, so every call of the run is
  // reached once by killing at each invocation of each call name.
  std::vector<Kill> kills;
  // strace attaches during the program's execve, whose entry it cannot stop;
  // nothing of pagesort has run before it anyway.
  for (const auto& [name, count] : trace.Counts()) {
    if (name == "execve") continue;
    for (int i = 1; i <= count; ++i) kills.push_back({name, i});
  }
  ASSERT_GT(kills.size(), 300u);
  for (const char* changing : {"renameat2", "unlink", "fsync", "write", "openat"}) {
    ASSERT_GT(trace.Counts()[changing], 0) << changing << " is not among the run's calls";
  }

  auto start = std::chrono::steady_clock::now();
  std::vector<KillResult> results(kills.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 8; ++w) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (size_t i = next++; i < kills.size(); i = next++) {
        results[i] = KillAndRerun(kills[i], expected);
      }
    }));
  }
  for (auto& worker : workers) worker.get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::map<std::string, int> tally;
  int failures = 0;
  for (const KillResult& result : results) {
    if (!result.failure.empty()) {
      if (++failures <= 10) ADD_FAILURE() << result.failure;
      continue;
    }
    ++tally[result.outcome];
  }
  EXPECT_EQ(failures, 0) << "of " << kills.size() << " kills";
  // The sweep reaches the journal in both of its states.
  EXPECT_GT(tally["put back"], 0);
  EXPECT_GT(tally["finished after the commit"], 0);

  std::cout << "kill sweep: " << kills.size() << " kills, one at each system call, in " << seconds
            << " s\n";
  for (const auto& [outcome, count] : tally) std::cout << "  " << count << " " << outcome << "\n";
  ::testing::Test::RecordProperty("kills", static_cast<int>(kills.size()));
}

}  // namespace
}  // namespace e2e
