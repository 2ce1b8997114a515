// Once the user has answered C, every signal that would end or stop the
// program waits until the run has ended: the run is caught in the middle
// (its standard output is a pipe that is not read, so it stops in a write)
// and sent such signals. One that ends the program does so after the
// closing row, by that signal, with a line on standard error; a stop stops
// it there, and continued it ends as a run does. A write past the file-size
// limit fails instead of ending the program, and the run puts every file
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_fixture.h"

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

uint64_t Bits(const std::vector<int>& signals) {
  uint64_t bits = 0;
  for (int signal : signals) bits |= uint64_t{1} << (signal - 1);
  return bits;
}

// pagesort answering C in `dir`, its standard output a pipe of 4096 bytes
// that only the test reads, its standard error the file `errors`. It has a
// process group of its own: the kernel discards a stop signal sent to an
// orphaned one.
struct PipedRun {
  PipedRun(const TempDir& dir, const TempDir& scratch) {
    scratch.Write("answer", "c");
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (scratch / "answer").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "errors").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    // Every signal with its default action and none blocked, whatever this
    // process was started with (a background job ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    char program[] = PAGESORT_BINARY;
    char* argv[] = {program, nullptr};
    EXPECT_EQ(posix_spawn(&pid, program, &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[1]);
    out = pipeFds[0];
  }
  ~PipedRun() { close(out); }

  // Reads standard output until it ends with `tail`, or to its end.
  void ReadUntil(std::string_view tail = {}) {
    char buffer[4096];
    while (tail.empty() || !output.ends_with(tail)) {
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return;
      output.append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid = 0;
  int out = -1;
  std::string output;
};

TEST(HeldSignalsTest, ASignalDuringTheRunEndsItAfterTheClosingRow) {
  std::vector<int> held = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1,      SIGUSR2, SIGALRM,   SIGTERM,
                           SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,        SIGPWR,  SIGSTKFLT, SIGTSTP,
                           SIGTTIN, SIGTTOU, SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
  const uint64_t notHeld =
      Bits({SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGXFSZ, SIGPIPE, SIGCHLD});
  const std::string closingRow = std::string(kSortedRow) + "\r\n";
  struct Case {
    const char* what;
    std::vector<int> sent;
    int endsBy;  // 0: stops after the closing row, then ends as a run does
    const char* name;
  } cases[] = {
      {"one signal", {SIGUSR1}, SIGUSR1, "SIGUSR1"},
      {"several: the lowest-numbered ends it",
       {SIGTERM, SIGALRM, SIGRTMIN + 2, SIGTTOU, SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGUSR2},
       SIGHUP,
       "SIGHUP"},
      {"a stop", {SIGTSTP}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir scratch;
    for (int n = 1; n <= 40; ++n) {
      std::string t = std::to_string(n);
      dir.Write("PAGE" + t + ".DAT", Page("Title " + std::to_string(100 - n)));
      dir.Write("PAGE" + t + ".PAS", "pw " + t + "\r\n");
    }
    PipedRun run(dir, scratch);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((BlockedSignals(run.pid) & Bits(held)) != Bits(held) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const uint64_t blocked = BlockedSignals(run.pid);
    EXPECT_EQ(blocked & Bits(held), Bits(held));
    EXPECT_EQ(blocked & notHeld, 0u);
    for (int signal : c.sent)
      kill(run.pid, (blocked & Bits(held)) == Bits(held) ? signal : SIGKILL);

    int status = 0;
    if (c.endsBy == 0) {
      run.ReadUntil(closingRow);
      ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
      kill(run.pid, SIGCONT);
    }
    run.ReadUntil();
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    const std::string errors = scratch.Read("errors");
    if (c.endsBy == 0) {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(errors, "");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.endsBy);
      EXPECT_EQ(errors, "pagesort: " + std::string(c.name) +
                            " arrived during the run and was held until it ended; the pages "
                            "are sorted\n");
    }
    // More than the pipe holds: the run was still writing when signalled.
    EXPECT_GT(run.output.size(), 4096u);
    EXPECT_TRUE(run.output.ends_with(closingRow));
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after.size(), 80u);
    EXPECT_EQ(after["PAGE1.DAT"].bytes, Page("Title 60"));
    EXPECT_EQ(after["PAGE1.PAS"].bytes, "pw 40\r\n");
    EXPECT_EQ(after["PAGE40.DAT"].bytes, Page("Title 99"));
  }
}

// The file-size limit of the programs this process starts, while it lives
// (this process writes no file meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// A file-size limit of 700 bytes, below the size of a page: the rewrite's
// write that crosses it stores the bytes below it, the next one fails, and
// the run reports a full disk with the system's words and puts every file
// back.
TEST(HeldSignalsTest, AWritePastTheFileSizeLimitPutsEveryFileBack) {
  TempDir dir;
  WriteCrashMenu(dir);
  const DirectoryState before = StateOf(dir);
  ASSERT_GT(before.at("PAGE2.DAT").bytes.size(), 1000u);
  testsupport::ProgramRun run;
  {
    FileSizeLimit limit(700);
    run = RunSorter(dir);
  }
  EXPECT_EQ(run.exitStatus, 61) << run.output << run.errors;
  EXPECT_TRUE(EndsWithReport(run.output, "Disk full")) << run.output;
  EXPECT_TRUE(run.errors.starts_with("pagesort: PAGE")) << run.errors;
  EXPECT_NE(run.errors.find(": File too large (error 61); "), std::string::npos) << run.errors;
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
}

}  // namespace
}  // namespace e2e
