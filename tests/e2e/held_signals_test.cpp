// Once the user has answered C, terminating signals wait until the run has
// ended: the run is caught in the middle (its standard output is a pipe
// that is not read, so it stops in a write) and sent every such signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "menu_fixture.h"

extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// The signals the process blocks, from /proc.
uint64_t BlockedSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

uint64_t Bit(int signal) {
  return uint64_t{1} << (signal - 1);
}

TEST(HeldSignalsTest, SignalsDuringTheRunDoNotInterruptIt) {
  TempDir dir;
  TempDir scratch;
  // Forty pages with passwords print far more rows than the pipe holds.
  for (int n = 1; n <= 40; ++n) {
    std::string t = std::to_string(n);
    dir.Write("PAGE" + t + ".DAT", Page("Title " + std::to_string(100 - n)));
    dir.Write("PAGE" + t + ".PAS", "pw " + t + "\r\n");
  }
  scratch.Write("answer", "c");

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (scratch / "answer").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  char program[] = PAGESORT_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  const uint64_t held = Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP) | Bit(SIGQUIT) | Bit(SIGTSTP);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((BlockedSignals(pid) & held) != held && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  bool signalsHeld = (BlockedSignals(pid) & held) == held;
  EXPECT_TRUE(signalsHeld);
  if (signalsHeld) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) kill(pid, signal);
  } else {
    kill(pid, SIGKILL);
  }

  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // More than the pipe holds: the run was still writing when signalled.
  EXPECT_GT(output.size(), 4096u);
  EXPECT_TRUE(output.ends_with("All page data files were successfully sorted.\r\n"));
  DirectoryState after = StateOf(dir);
  EXPECT_EQ(after.size(), 80u);
  EXPECT_EQ(after["PAGE1.DAT"].bytes, Page("Title 60"));
  EXPECT_EQ(after["PAGE1.PAS"].bytes, "pw 40\r\n");
  EXPECT_EQ(after["PAGE40.DAT"].bytes, Page("Title 99"));
}

}  // namespace
}  // namespace e2e
