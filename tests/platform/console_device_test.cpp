// A closed or full standard output never stops the program: the run goes on
// to its end and its exit status (the program is started with its standard
// output on a pipe nobody reads, or on /dev/full).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

extern char** environ;

namespace {

enum class Output { kClosedPipe, kFullDevice };

// Runs pagesort in `dir` with `input` on standard input; returns the raw wait
// status.
int RunWithBrokenOutput(const testsupport::TempDir& dir, const std::string& input, Output output) {
  testsupport::WriteFileBytes(dir / "input", input);
  int pipeFds[2];
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);  // nobody reads: every write fails with EPIPE

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string inputPath = (dir / "input").string();
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  if (output == Output::kClosedPipe) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // The child starts with the default action for SIGPIPE, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  char program[] = PAGESORT_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  EXPECT_EQ(rc, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(ConsoleDevice, BrokenStandardOutputDoesNotStopTheRun) {
  for (Output output : {Output::kClosedPipe, Output::kFullDevice}) {
    SCOPED_TRACE(output == Output::kClosedPipe ? "closed pipe" : "/dev/full");
    testsupport::TempDir dir;
    // Two pages: the run goes through the load, the sort and the rewrite
    // while every row it prints fails.
    std::string page;
    for (int line = 0; line < 21; ++line) page += "\"line\"\r\n";
    dir.Write("PAGE1.DAT", "\"Zeta\"\r\n" + page.substr(8));
    dir.Write("PAGE2.DAT", "\"Alpha\"\r\n" + page.substr(8));
    int status = RunWithBrokenOutput(dir, "c", output);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.Read("PAGE1.DAT").substr(0, 9), "\"Alpha\"\r\n");
    EXPECT_FALSE(dir.Exists("PAGE1.BAK"));
  }
}

}  // namespace
