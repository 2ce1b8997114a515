// The built program killed (SIGKILL) at every system call of a run, then run
// again: whatever instant the kill came, the second run ends with the sorted
// directory, byte for byte and mode for mode, and none of the run's own
// files left; it says in one row whether it put an interrupted run back or
// finished it. The same for a run that begins by recovering an interrupted
// one: a kill in the middle of the recovery is recovered by the next run.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "foresight.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// Where the sweep begins: a directory, and what the rerun must give when a
// kill leaves a journal without its commit record (the directory as the
// run that wrote that journal found it, sorted).
struct Scenario {
  std::function<void(const TempDir&)> write;
  const DirectoryState* afterUncommitted;
};

// The journal's state after the kill, as the rerun should report it.
enum class Left { kNoJournal, kUncommitted, kCommitted };

Left JournalLeft(const TempDir& dir) {
  if (!dir.Exists("PAGESORT.JNL")) return Left::kNoJournal;
  std::string bytes = dir.Read("PAGESORT.JNL");
  return bytes.find("\r\nCOMMIT ") != std::string::npos ? Left::kCommitted : Left::kUncommitted;
}

SweepResult KillAndRerun(const CallAt& kill, const Scenario& scenario) {
  const CrashMenuStates& states = CrashMenuRuns();
  SweepResult result;
  TempDir dir;
  scenario.write(dir);
  testsupport::ProgramRun killed =
      RunSorterUnderStrace(dir, {"-e", KillAt(kill.name, kill.invocation)});
  std::string where = kill.name + " #" + std::to_string(kill.invocation) + ": ";
  if (killed.signal != SIGKILL) {
    result.failure = where + "the run was not killed (exit " + std::to_string(killed.exitStatus) +
                     ", signal " + std::to_string(killed.signal) + ")";
    return result;
  }
  Left left = JournalLeft(dir);
  const DirectoryState* wanted = scenario.afterUncommitted;
  if (left == Left::kCommitted) {
    // Finished, it is the sorted directory (or that sorted again), which the
    // rerun sorts once more.
    wanted = &states.twice;
    result.outcome = "finished after the commit";
  } else if (left == Left::kUncommitted) {
    result.outcome = "put back";
  } else {
    // Without a journal the directory must be one that a whole run leaves.
    DirectoryState killedState = StateOf(dir);
    if (killedState == states.start) {
      wanted = &states.once;
      result.outcome = "no journal: as before a run";
    } else if (killedState == states.once || killedState == states.twice) {
      wanted = &states.twice;
      result.outcome = "no journal: sorted";
    } else {
      result.failure = where + "no journal, and the directory is neither the start nor sorted:" +
                       Differences(states.start, killedState);
      return result;
    }
  }

  // What the dry run and the check foresee of the directory the kill left is
  // what the rerun does.
  const DirectoryIdentity killedIdentity = IdentityOf(dir);
  const Foreseen seen = Foresee(dir);
  testsupport::ProgramRun rerun = RunSorter(dir);
  if (std::string disagreement = Disagreement(seen, rerun, killedIdentity, IdentityOf(dir));
      !disagreement.empty()) {
    result.failure = where + disagreement;
    return result;
  }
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
  }
  return result;
}

// Kills a run that begins as `scenario` says at each of its system calls,
// one run each, and reruns; answers the tally of what the kills left.
std::map<std::string, int> SweepKills(const Scenario& scenario, const char* label,
                                      std::vector<const char*> changing = {
                                          "renameat2", "unlink", "fsync", "write", "openat"}) {
  // The system calls of a whole run; strace counts when= per system call, so
  // every call of the run is reached once by killing at each invocation of
  // each call name.
  RunTrace trace = RunTrace::Of(scenario.write);
  EXPECT_EQ(trace.run.exitStatus, 0) << trace.run.output;
  const std::vector<CallAt> kills = trace.EveryCall();
  EXPECT_GT(kills.size(), 300u);
  for (const char* call : changing) {
    EXPECT_GT(trace.Counts()[call], 0) << call << " is not among the run's calls";
  }

  std::map<std::string, int> tally = Sweep(
      kills, [&](const CallAt& kill) { return KillAndRerun(kill, scenario); }, label, "kills");
  ::testing::Test::RecordProperty("kills", static_cast<int>(kills.size()));
  return tally;
}

TEST(KillRerunTest, AKillAtEverySystemCallIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  const CrashMenuStates& states = CrashMenuRuns();
  ASSERT_TRUE(RunFilesLeft(states.once).empty());
  ASSERT_EQ(states.once.count("PAGE6.BAK"), 0u);
  // The password file without page that the run replaced keeps its owner's
  // permission bits only.
  ASSERT_EQ(states.once.at("PAGE4.PAS"), (FileState{"delta pw\r\n", 0600}));
  ASSERT_EQ(Differences(states.once, states.twice), "");

  std::map<std::string, int> tally =
      SweepKills({[](const TempDir& dir) { WriteCrashMenu(dir); }, &states.once}, "kill sweep");
  // The sweep reaches the journal in both of its states.
  EXPECT_GT(tally["put back"], 0);
  EXPECT_GT(tally["finished after the commit"], 0);
}

// Kills at every system call of a run that begins by recovering the crash
// menu's run as a kill at the `occurrence`th call named `name` whose line
// holds `part` left it; `left` is the journal that kill leaves, and
// `afterUncommitted` what the rerun must give when the recovering run's own
// journal is left without its commit.
void SweepKillsOfARecovery(const std::string& name, const std::string& part, int occurrence,
                           Left left, const DirectoryState* afterUncommitted, const char* label,
                           std::vector<const char*> changing) {
  TempDir interrupted;
  KilledCrashRun(interrupted, name, part, occurrence);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(JournalLeft(interrupted), left);
  // Each kill starts from a run killed there anew.
  std::map<std::string, int> tally = SweepKills(
      {[&](const TempDir& dir) { KilledCrashRun(dir, name, part, occurrence); }, afterUncommitted},
      label, changing);
  // Some kills came in the middle of the recovery.
  EXPECT_GT(tally[left == Left::kCommitted ? "finished after the commit" : "put back"], 0);
}

// Committed, two backups deleted: the recovery deletes the rest, and the run
// then finds the pages sorted and leaves them as they are (it renames and
// writes nothing).
TEST(KillRerunTest, AKillAtEverySystemCallOfARecoveryThatFinishesIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  SweepKillsOfARecovery("unlink", "\"PAGE2.BAK\"", 1, Left::kCommitted, &CrashMenuRuns().twice,
                        "kills of a recovery that finishes", {"unlink", "fsync", "openat"});
}

// Every file written and on the device, the commit record not yet: the
// recovery removes the new files and moves every file back, PAGE4.PAS and
// the stale backup among them.
TEST(KillRerunTest, AKillAtEverySystemCallOfARecoveryThatPutsBackIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  SweepKillsOfARecovery("openat", "\"PAGESORT.JNL\"", 2, Left::kUncommitted, &CrashMenuRuns().once,
                        "kills of a recovery that puts back",
                        {"renameat2", "unlink", "fsync", "write", "openat"});
}

}  // namespace
}  // namespace e2e
