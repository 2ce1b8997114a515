// SIGUSR1 sent to the built program at every system call of a run, with no
// run after it: a signal that comes before the run holds the signals (once
// the answer is in) ends the program with the directory as it was; one that
// comes after that waits until the run is over and then ends the program,
// after the closing row and a line on standard error, with the directory
// sorted. No instant leaves the directory half-way.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

constexpr std::string_view kHeldLine =
    "pagesort: SIGUSR1 arrived during the run and was held until it ended; the pages are sorted\n";

// Where a call stands in the run: before the call that holds the signals
// once the answer is in; from that call to the write of the closing row;
// after that row (the run is over: a signal that comes now may end the
// program or come too late to matter).
enum class Stage { kBeforeTheHold, kDuringTheRun, kAfterTheClosingRow };

// Whether a traced rt_sigaction gives SIGUSR1 a handler: "rt_sigaction(
// SIGUSR1, {sa_handler=0x...": the hold notes the signals it holds.
bool CatchesUsr1(const std::string& line) {
  return line.starts_with("rt_sigaction(SIGUSR1, {sa_handler=0x");
}

SweepResult SignalAtCall(const CallAt& call, Stage stage, const DirectoryState& start,
                         const DirectoryState& sorted) {
  TempDir dir;
  WriteCrashMenu(dir);
  testsupport::ProgramRun run =
      RunSorterUnderStrace(dir, {"-e", SignalAt(call.name, call.invocation, "SIGUSR1")});
  const DirectoryState after = StateOf(dir);
  const std::string where = call.name + " #" + std::to_string(call.invocation) + ": ";
  const std::string ended =
      "exit " + std::to_string(run.exitStatus) + ", signal " + std::to_string(run.signal);
  SweepResult result;
  if (stage == Stage::kBeforeTheHold) {
    result.outcome = "ended by SIGUSR1 before the signals were held, directory as before";
    if (run.signal != SIGUSR1 || !run.errors.empty()) {
      result.failure = where + "before the hold: " + ended + "\n" + run.errors;
    } else if (after != start) {
      result.failure = where + "before the hold, files changed:" + Differences(start, after);
    }
    return result;
  }
  if (after != sorted) {
    result.failure =
        where + ended + ", the directory is not the sorted one:" + Differences(sorted, after);
    return result;
  }
  if (!run.output.ends_with(std::string(kSortedRow) + "\r\n")) {
    result.failure = where + "the run did not end with its closing row";
    return result;
  }
  const bool held = run.signal == SIGUSR1 && run.errors == kHeldLine;
  const bool exited = run.exitStatus == 0 && run.errors.empty();
  if (stage == Stage::kDuringTheRun) {
    result.outcome = "during the run: sorted, then ended by SIGUSR1";
    if (!held) result.failure = where + "during the run: " + ended + "\n" + run.errors;
  } else if (held || exited) {
    result.outcome = held ? "after the closing row: sorted, then ended by SIGUSR1"
                          : "after the closing row: sorted, exit 0";
  } else {
    result.failure = where + "after the closing row: " + ended + "\n" + run.errors;
  }
  return result;
}

TEST(SignalSweepTest, ASignalAtEverySystemCallLeavesTheDirectoryAsBeforeOrSorted) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  DirectoryState start, sorted;
  {
    TempDir dir;
    WriteCrashMenu(dir);
    start = StateOf(dir);
    ASSERT_EQ(RunSorter(dir).exitStatus, 0);
    sorted = StateOf(dir);
  }

  const RunTrace trace = RunTrace::Of([](const TempDir& dir) { WriteCrashMenu(dir); });
  ASSERT_EQ(trace.run.exitStatus, 0) << trace.run.output;
  size_t hold = trace.calls.size();
  size_t closing = trace.calls.size();
  for (size_t i = 0; i < trace.calls.size(); ++i) {
    const std::string& line = trace.calls[i].line;
    if (hold == trace.calls.size() && CatchesUsr1(line)) hold = i;
    // The closing row is the last write to standard output.
    if (line.starts_with("write(1, ")) closing = i;
  }
  ASSERT_LT(hold, closing) << "the run holds no signal, or writes no closing row after that";

  const std::vector<CallAt> calls = trace.EveryCall();
  EXPECT_GT(calls.size(), 300u);
  auto stageOf = [&](const CallAt& call) {
    if (call.index < hold) return Stage::kBeforeTheHold;
    return call.index <= closing ? Stage::kDuringTheRun : Stage::kAfterTheClosingRow;
  };

  std::map<std::string, int> tally = Sweep(
      calls, [&](const CallAt& call) { return SignalAtCall(call, stageOf(call), start, sorted); },
      "signal sweep", "SIGUSR1");
  // Both sides of the hold were reached, and most calls change files.
  EXPECT_GT(tally["ended by SIGUSR1 before the signals were held, directory as before"], 0);
  EXPECT_GT(tally["during the run: sorted, then ended by SIGUSR1"], 200);
}

// A signal held until a fatal ending: the report, the rollback and the
// report's line come first, then the program ends by the signal with a line
// that says what became of the files in the report's line's words.
TEST(SignalSweepTest, ASignalHeldUntilAFatalEndingEndsTheProgramAfterTheReport) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  TempDir dir;
  WriteCrashMenu(dir);
  const DirectoryState before = StateOf(dir);
  // The signal as the run takes the directory's lock; the third move of
  // the load then fails.
  testsupport::ProgramRun run = RunSorterUnderStrace(
      dir, {"-e", SignalAt("flock", 1, "SIGUSR1"), "-e", "inject=renameat2:error=EIO:when=3"});
  EXPECT_EQ(run.signal, SIGUSR1) << "exit " << run.exitStatus << "\n" << run.errors;
  EXPECT_NE(run.output.rfind(" in module MIRADUNE at address "), std::string::npos) << run.output;
  size_t outcome = run.errors.find("); ", run.errors.find(" (error "));
  size_t second = run.errors.find('\n') + 1;
  ASSERT_NE(outcome, std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.substr(second),
            "pagesort: SIGUSR1 arrived during the run and was held until it ended; " +
                run.errors.substr(outcome + 3, second - outcome - 3))
      << run.errors;
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
}

}  // namespace
}  // namespace e2e
