// Once the user has answered C, every signal that would end or stop the
// program waits until the run has ended: the run is caught in the middle
// (its standard output is a pipe that is not read, so it stops in a write)
// and sent such signals, one by one, each noted (blocked from then on)
// before the next is sent. The first terminating one ends the program after
// the closing row (or the report), by that signal, with a line on standard
// error that names them all in their order; a stop stops it there after
// that line, and continued it ends as a run does. A write past the
// file-size limit fails instead of ending the program, and the run puts
// every file back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include "support/pty_session.h"

extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// A signal mask of the process from /proc: "SigBlk:" (blocked), "SigCgt:"
// (caught), "SigIgn:" (ignored).
uint64_t SignalMask(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return 0;
}

uint64_t Bits(const std::vector<int>& signals) {
  uint64_t bits = 0;
  for (int signal : signals) bits |= uint64_t{1} << (signal - 1);
  return bits;
}

// Waits up to 10 s until mask `field` of `pid`, within `of`, is `bits`.
bool AwaitMask(pid_t pid, std::string_view field, uint64_t of, uint64_t bits) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((SignalMask(pid, field) & of) != bits) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// `program` answering C in `dir`, its standard output a pipe of 4096 bytes
// that only the test reads, its standard error the file `errors`. It has a
// process group of its own (the kernel discards a stop signal sent to an
// orphaned one), or with `ownSession` a session of its own, where no job
// control could continue it.
struct PipedRun {
  PipedRun(const TempDir& dir, const TempDir& scratch, const char* program,
           const std::vector<std::string>& arguments, bool ownSession,
           const std::vector<int>& startBlocked, const std::vector<int>& startIgnored) {
    scratch.Write("answer", "c");
    errorsPath = (scratch / "errors").string();
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (scratch / "answer").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    // Every signal with its default action and none blocked, whatever this
    // process was started with (a background job ignores SIGINT), but
    // those the case starts it with blocked or ignored (as nohup does).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             (ownSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigfillset(&signals);
    for (int signal : startIgnored) sigdelset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    for (int signal : startBlocked) sigaddset(&signals, signal);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // An ignored signal stays ignored across the exec.
    std::vector<struct sigaction> saved(startIgnored.size());
    for (size_t i = 0; i < startIgnored.size(); ++i) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigaction(startIgnored[i], &ignore, &saved[i]);
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ), 0);
    for (size_t i = 0; i < startIgnored.size(); ++i) sigaction(startIgnored[i], &saved[i], nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[1]);
    out = pipeFds[0];
  }
  ~PipedRun() {
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(out);
  }

  // Reads standard output until the program stops or ends (within 20 s);
  // its wait status. Once it has ended, all of its output has been read.
  int AwaitStopOrEnd() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      pollfd ready = {out, POLLIN, 0};
      if (poll(&ready, 1, 10) > 0) Read();
      int status = 0;
      if (waitpid(pid, &status, WNOHANG | WUNTRACED) == pid) {
        ended = !WIFSTOPPED(status);
        if (ended) {
          while (Read()) {
          }
        }
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program neither stopped nor ended";
        return -1;
      }
    }
  }

  bool Read() {
    char buffer[4096];
    ssize_t n = read(out, buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    return n > 0;
  }

  pid_t pid = 0;
  int out = -1;
  bool ended = false;
  std::string output;
  std::string errorsPath;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Forty pages in reverse title order, each with a password.
void WriteForty(const TempDir& dir) {
  for (int n = 1; n <= 40; ++n) {
    std::string t = std::to_string(n);
    dir.Write("PAGE" + t + ".DAT", Page("Title " + std::to_string(100 - n)));
    dir.Write("PAGE" + t + ".PAS", "pw " + t + "\r\n");
  }
}

TEST(HeldSignalsTest, SignalsDuringTheRunActInTheirOrderAfterIt) {
  const std::vector<int> held = {SIGHUP,  SIGINT,   SIGQUIT,      SIGUSR1,      SIGUSR2,
                                 SIGALRM, SIGTERM,  SIGXCPU,      SIGPROF,      SIGVTALRM,
                                 SIGIO,   SIGPWR,   SIGSTKFLT,    SIGTSTP,      SIGTTIN,
                                 SIGTTOU, SIGRTMIN, SIGRTMIN + 2, SIGRTMIN + 5, SIGRTMAX};
  const uint64_t stops = Bits({SIGTSTP, SIGTTIN, SIGTTOU});
  const uint64_t notHeld =
      Bits({SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGXFSZ, SIGPIPE, SIGCHLD});
  const std::string closingRow = std::string(kSortedRow) + "\r\n";
  const std::string sorted = "; the pages are sorted";
  // The rewrite's last create fails: a report, every file put back.
  const std::vector<std::string> failLast = {"--fail-nth-of=create:81"};
  struct Case {
    const char* what;
    std::vector<int> sent;  // in this order
    int endsBy;             // 0: ends as the run does
    int stopsBy;            // 0: does not stop
    std::string line;       // the held signals' line; "" for none
    bool fatal = false;     // the run fails at its end (failLast)
    bool ownSession = false;
    std::vector<int> startBlocked = {};
    std::vector<int> startIgnored = {};
  } cases[] = {
      {"one signal",
       {SIGUSR1},
       SIGUSR1,
       0,
       "pagesort: SIGUSR1 arrived during the run and was held until it ended" + sorted},
      {"several: the first ends it, all are named in their order",
       {SIGTERM, SIGINT, SIGUSR2},
       SIGTERM,
       0,
       "pagesort: SIGTERM, SIGINT and SIGUSR2 arrived during the run and were held until it "
       "ended" +
           sorted},
      {"a repeated one is named once",
       {SIGRTMIN + 2, SIGHUP, SIGRTMIN + 2, SIGQUIT},
       SIGRTMIN + 2,
       0,
       "pagesort: SIGRTMIN+2, SIGHUP and SIGQUIT arrived during the run and were held until it "
       "ended" +
           sorted},
      {"a stop",
       {SIGTSTP},
       0,
       SIGTSTP,
       "pagesort: SIGTSTP arrived during the run and was held until it ended" + sorted +
           "; stopping now until continued"},
      {"two stops: the first stops it",
       {SIGTTOU, SIGTSTP},
       0,
       SIGTTOU,
       "pagesort: SIGTTOU and SIGTSTP arrived during the run and were held until it ended" +
           sorted + "; stopping now until continued"},
      {"a stop, then a terminating one: no stop",
       {SIGTSTP, SIGTERM},
       SIGTERM,
       0,
       "pagesort: SIGTSTP and SIGTERM arrived during the run and were held until it ended" +
           sorted + "; ending by SIGTERM instead of stopping"},
      {"a stop withdrawn by SIGCONT", {SIGTSTP, SIGCONT}, 0, 0, ""},
      {"started with one blocked and one ignored: neither is held",
       {SIGUSR1, SIGHUP, SIGINT},
       SIGINT,
       0,
       "pagesort: SIGINT arrived during the run and was held until it ended" + sorted,
       false,
       false,
       {SIGUSR1},
       {SIGHUP}},
      {"a stop without job control",
       {SIGTSTP},
       0,
       0,
       "pagesort: SIGTSTP arrived during the run and was held until it ended" + sorted +
           "; not stopping, since no job control could continue it",
       false,
       true},
      {"several during a fatal ending",
       {SIGUSR2, SIGUSR1},
       SIGUSR2,
       0,
       "pagesort: SIGUSR2 and SIGUSR1 arrived during the run and were held until it ended; every "
       "file was put back",
       true},
      {"a stop during a fatal ending",
       {SIGTSTP},
       0,
       SIGTSTP,
       "pagesort: SIGTSTP arrived during the run and was held until it ended; every file was put "
       "back; stopping now until continued",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir scratch;
    WriteForty(dir);
    const DirectoryState before = StateOf(dir);
    PipedRun run(dir, scratch, c.fatal ? PAGESORT_UNDER_TEST_BINARY : PAGESORT_BINARY,
                 c.fatal ? failLast : std::vector<std::string>{}, c.ownSession, c.startBlocked,
                 c.startIgnored);

    // Held: caught, and none blocked until it comes; those started blocked
    // or ignored are left so.
    const uint64_t untouched = Bits(c.startBlocked) | Bits(c.startIgnored);
    const uint64_t caught = Bits(held) & ~untouched;
    ASSERT_TRUE(AwaitMask(run.pid, "SigCgt:", Bits(held), caught));
    EXPECT_EQ(SignalMask(run.pid, "SigBlk:") & (Bits(held) | notHeld), Bits(c.startBlocked));
    EXPECT_TRUE(AwaitMask(run.pid, "SigIgn:", Bits(held) | notHeld,
                          Bits({SIGXFSZ, SIGPIPE}) | Bits(c.startIgnored)));
    uint64_t noted = Bits(c.startBlocked);
    for (int signal : c.sent) {
      kill(run.pid, signal);
      if (signal == SIGCONT) {
        noted &= ~stops;
      } else if ((caught & Bits({signal})) != 0) {
        noted |= Bits({signal});
      }
      ASSERT_TRUE(AwaitMask(run.pid, "SigBlk:", Bits(held), noted)) << "sent " << signal;
    }
    int status = run.AwaitStopOrEnd();
    // The first line on standard error, when the run fails, is the report's.
    auto expectLine = [&] {
      const std::string errors = FileText(run.errorsPath);
      if (!c.fatal) {
        EXPECT_EQ(errors, c.line.empty() ? "" : c.line + "\n");
        return;
      }
      const size_t second = errors.find('\n') + 1;
      EXPECT_TRUE(errors.substr(0, second).ends_with("; every file was put back\n")) << errors;
      EXPECT_EQ(errors.substr(second), c.line + "\n");
    };
    if (c.stopsBy != 0) {
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      EXPECT_EQ(WSTOPSIG(status), c.stopsBy);
      expectLine();  // before it stopped
      kill(run.pid, SIGCONT);
      status = run.AwaitStopOrEnd();
    }
    if (c.endsBy != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.endsBy);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.fatal ? 57 : 0);
    }
    expectLine();
    // More than the pipe holds: the run was still writing when signalled.
    EXPECT_GT(run.output.size(), 4096u);
    if (c.fatal) {
      EXPECT_TRUE(EndsWithReport(run.output, "Device I/O error")) << run.output;
      EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
      continue;
    }
    EXPECT_TRUE(run.output.ends_with(closingRow));
    DirectoryState after = StateOf(dir);
    EXPECT_EQ(after.size(), 80u);
    EXPECT_EQ(after["PAGE1.DAT"].bytes, Page("Title 60"));
    EXPECT_EQ(after["PAGE1.PAS"].bytes, "pw 40\r\n");
    EXPECT_EQ(after["PAGE40.DAT"].bytes, Page("Title 99"));
  }
}

// The hold ends with the run: a signal that comes while the report of a
// failed run waits for a key ends the wait and the program at once, with the
// terminal as it was and no line about the run.
TEST(HeldSignalsTest, ASignalAtTheKeyPromptAfterAFailedRunEndsTheWait) {
  TempDir dir;
  WriteForty(dir);
  const DirectoryState before = StateOf(dir);
  testsupport::PtyOptions options;
  options.directory = dir.path();
  options.arguments = {"--fail-nth-of=create:81"};
  testsupport::PtySession session(PAGESORT_UNDER_TEST_BINARY, options);
  ASSERT_TRUE(session.WaitForText("(C)ontinue With Sort")) << session.Screen();
  session.Send("c");
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen();
  session.SendSignal(SIGTERM);
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.Signal(), SIGTERM);
  EXPECT_TRUE(testsupport::SameTerminalSettings(session.Settings(), session.SettingsBefore()));
  EXPECT_EQ(session.Output().find("arrived during the run"), std::string::npos);
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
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
