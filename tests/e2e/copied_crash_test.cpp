// A run killed (SIGKILL) at every system call from the first one that
// names its journal on (before it the run only reads), its directory then
// copied
// or touched as a user may do before running pagesort again: `cp -a` (other
// inodes, the same times), `cp -r` (other inodes, new times) or a `touch` of
// every file (the same inodes, other times). In the copy, the dry run says
// what the run will do and changes nothing, and the run ends with the
// sorted menu, byte for byte and mode for mode, and says whether it put the
// interrupted run back or finished it: the journal knows its files by their
// bytes, so no run refuses it (exit 75). "AsLeft" is the same sweep without
// copy or touch.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "disk_fixture.h"
#include "menu_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// What is done to the directory a kill left, by a shell command run in it
// with "$0" the directory of the copy; the run then goes on in the copy, or
// in place without one.
struct Handling {
  const char* test;
  const char* command;  // nullptr: nothing is done
  bool copies;
};

void PrintTo(const Handling& handling, std::ostream* out) {
  *out << handling.test;
}

// The directory the rerun works on: `killed`, or a copy in `copy`.
std::string Handle(const Handling& handling, const TempDir& killed, const TempDir& copy) {
  if (handling.command == nullptr) return "";
  testsupport::ProgramOptions options{
      killed.path(), std::nullopt, {"-c", handling.command, copy.path().string()}};
  // The modes of a copy by cp -r are its source's, less this mask.
  options.umask = 022;
  testsupport::ProgramRun done = testsupport::RunProgram("/bin/sh", options);
  if (done.exitStatus == 0) return "";
  return std::string(handling.command) + " ended with " + std::to_string(done.exitStatus) + ": " +
         done.errors;
}

SweepResult KillHandleAndRerun(const Handling& handling, const CallAt& kill, Refusals* refusals) {
  const CrashMenuStates& expected = CrashMenuRuns();
  SweepResult result;
  const std::string where = kill.name + " #" + std::to_string(kill.invocation) + ": ";
  TempDir dir;
  TempDir copy;
  WriteCrashMenu(dir);
  testsupport::ProgramRun killed =
      RunSorterUnderStrace(dir, {"-e", KillAt(kill.name, kill.invocation)});
  if (killed.signal != SIGKILL) {
    result.failure = where + "the run was not killed (exit " + std::to_string(killed.exitStatus) +
                     ", signal " + std::to_string(killed.signal) + ")";
    return result;
  }
  const DirectoryState left = StateOf(dir);
  if (std::string failure = Handle(handling, dir, copy); !failure.empty()) {
    result.failure = where + failure;
    return result;
  }
  const fs::path menu = handling.copies ? copy.path() : dir.path();
  const DirectoryState handled = StateAt(menu);
  if (handled != left) {
    result.failure =
        where + "the copy differs from what the kill left:" + Differences(left, handled);
    return result;
  }

  const Left journal = JournalLeftIn(menu);
  const Contents killedState = ContentsOf(handled);
  result.outcome =
      KillOutcome(journal, killedState, ContentsOf(expected.start), ContentsOf(expected.once));
  if (result.outcome.empty()) {
    result.failure = where + "no journal, and the directory is neither the start nor sorted:" +
                     Differences(expected.start, handled);
    return result;
  }
  if (std::string failure =
          DryRunAndRerun(menu, killedState, journal, ContentsOf(expected.once), refusals);
      !failure.empty()) {
    result.failure = where + failure;
    return result;
  }
  const DirectoryState after = StateAt(menu);
  if (after != expected.once) {
    result.failure = where + "the modes differ:" + Differences(expected.once, after);
  }
  return result;
}

class CopiedCrashTest : public testing::TestWithParam<Handling> {};

TEST_P(CopiedCrashTest, AKillAtEverySystemCallThenTheDirectoryHandledIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  const Handling& handling = GetParam();
  RunTrace trace = RunTrace::Of([](const TempDir& dir) { WriteCrashMenu(dir); });
  ASSERT_EQ(trace.run.exitStatus, 0) << trace.run.output;
  std::string changed;
  const std::vector<CallAt> kills = CallsFromTheJournalOn(trace, &changed);
  EXPECT_EQ(changed, "") << "a change before the first call that names the journal";
  ASSERT_GT(kills.size(), 100u);

  Refusals refusals;
  std::map<std::string, int> tally = Sweep(
      kills, [&](const CallAt& kill) { return KillHandleAndRerun(handling, kill, &refusals); },
      std::string("kills, then ") + (handling.command ? handling.command : "nothing"), "kills");
  std::cout << "  " << refusals << "\n";
  EXPECT_EQ(refusals.reruns, 0) << "reruns refused";
  EXPECT_EQ(refusals.dryRuns, 0) << "dry runs refused";
  EXPECT_GT(tally["put back"], 0);
  EXPECT_GT(tally["finished after the commit"], 0);
  ::testing::Test::RecordProperty("kills", static_cast<int>(kills.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Handlings, CopiedCrashTest,
    testing::Values(Handling{"AsLeft", nullptr, false}, Handling{"CpA", "cp -a ./. \"$0\"", true},
                    // Without -p: new times, the copier's owner, the modes
                    // less the mask.
                    Handling{"CpR", "cp -r ./. \"$0\"", true},
                    // A time that no file of the run has.
                    Handling{"Touch", "find . -type f -exec touch -d '2001-02-03 04:05:06' {} +",
                             false}),
    [](const testing::TestParamInfo<Handling>& tested) { return tested.param.test; });

}  // namespace
}  // namespace e2e
