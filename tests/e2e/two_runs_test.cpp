// Two runs started together on one directory: one at a time works on it.
// Each sorts, or stops with "Permission denied" before changing anything;
// nothing is lost, and a third run gives the sorted directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>

#include "crash_fixture.h"

extern char** environ;

namespace e2e {
namespace {

using testsupport::TempDir;

// pagesort started in `dir`, answering C from the file `input`, its
// standard output and error into `output`.
pid_t StartSorter(const TempDir& dir, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  char* argv[] = {const_cast<char*>(PAGESORT_BINARY), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, PAGESORT_BINARY, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int ExitStatusOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TwoRunsTest, RunsStartedTogetherSortOrStopBeforeAnyChange) {
  const DirectoryState sorted = SortedSixPages();
  TempDir scratch;
  scratch.Write("answer", "c");
  const std::string answer = (scratch / "answer").string();
  std::map<std::string, int> tally;
  for (int trial = 1; trial <= 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    WriteSixPages(dir);
    std::string outputs[2] = {(scratch / "first").string(), (scratch / "second").string()};
    pid_t first = StartSorter(dir, answer, outputs[0]);
    pid_t second = StartSorter(dir, answer, outputs[1]);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    int statuses[2] = {ExitStatusOf(first), ExitStatusOf(second)};

    for (int i = 0; i < 2; ++i) {
      std::string output = testsupport::ReadFileBytes(outputs[i]);
      if (statuses[i] == 0) {
        EXPECT_EQ(RowCount(output, kSortedRow), 1) << output;
      } else {
        EXPECT_EQ(statuses[i], 70) << output;
        EXPECT_NE(output.find("\r\nPermission denied in module MIRADUNE at address "),
                  std::string::npos)
            << output;
      }
    }
    EXPECT_FALSE(statuses[0] != 0 && statuses[1] != 0) << "neither run sorted";
    ++tally[statuses[0] == 0 && statuses[1] == 0 ? "both sorted, one after the other"
                                                 : "one sorted, one stopped with 70"];
    // Either way the pages stand sorted, each with its own password.
    DirectoryState between = StateOf(dir);
    EXPECT_EQ(between, sorted) << Differences(sorted, between);

    testsupport::ProgramRun third = RunSorter(dir);
    EXPECT_EQ(third.exitStatus, 0) << third.output;
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after, sorted) << Differences(sorted, after);
    EXPECT_TRUE(RunFilesLeft(after).empty());
  }
  std::cout << "two runs at once, 50 trials:\n";
  for (const auto& [outcome, count] : tally) std::cout << "  " << count << " " << outcome << "\n";
}

// A run while another holds the directory (here the test itself, as a run
// does): it stops before it looks at a file, whatever the directory holds.
TEST(TwoRunsTest, ARunWhileTheDirectoryIsHeldChangesNothing) {
  TempDir dir;
  WriteCrashMenu(dir);
  dir.Write("PAGESORT.JNL", "");
  const DirectoryState before = StateOf(dir);
  int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 70);
  EXPECT_TRUE(EndsWithReport(run.output, "Permission denied")) << run.output;
  EXPECT_EQ(RowCount(run.output, kPutBackRow), 0);
  DirectoryState after = StateOf(dir);
  EXPECT_EQ(after, before) << Differences(before, after);

  close(held);
  run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(RowCount(run.output, kPutBackRow), 1) << run.output;
}

}  // namespace
}  // namespace e2e
