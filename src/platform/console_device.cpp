#include "platform/console_device.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc_keys.h"
#include "platform/terminfo.h"

namespace platform {

namespace {

// The catchable signals whose default action ends the process, but for
// the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT): a
// real fault must still end the program where it happens. SIGPIPE is
// ignored instead (OpenConsole), and SIGXFSZ once the run is confirmed
// (HoldSignals).
const std::vector<int>& TerminatingSignals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {
        SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
        SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    // The C library keeps the real-time signals below SIGRTMIN for itself.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.push_back(signal);
    return list;
  }();
  return signals;
}

// The signals whose default action stops the process (SIGSTOP cannot be
// caught).
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool IsStopSignal(int signal) {
  return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// The hold of the signals, from HoldSignals on. Process-wide like the
// console: the handlers below reach it through no argument.
enum HoldState : int { kNotHeld, kHolding, kTaken, kReleased };
volatile sig_atomic_t gHold = kNotHeld;

// The signals that HoldSignals caught (those neither blocked nor ignored
// then), and the actions they and SIGCONT had before it.
sigset_t gHeldSignals = [] {
  sigset_t none;
  sigemptyset(&none);
  return none;
}();
struct sigaction gActionBefore[NSIG];
struct sigaction gContinueBefore;

// For each held signal, its place in the order of arrival (1 for the first
// to come), or 0 while it has not come (or a SIGCONT withdrew it). Only the
// handlers write them, and those never run at once: each runs with every
// signal blocked, and the program has one thread.
std::atomic<int> gArrivalOf[NSIG];
std::atomic<int> gArrivals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");

// The console is process-wide state, not an object that an owner passes
// down: the signal handlers that put the terminal back reach the saved
// settings and the raw flag through no argument, and the standard handles
// and their terminal are the process's own, one per process.
bool gInputIsConsole = false;
bool gOutputIsConsole = false;
bool gOpened = false;

// The terminal settings found at start-up and the raw ones of the run. The
// signal handlers read them, so both are complete before gRawActive is set.
termios gSavedSettings;
termios gRawSettings;
volatile sig_atomic_t gRawActive = 0;

std::unique_ptr<KeyDecoder> gDecoder;
// When the decoder first held an incomplete escape sequence; -1 while not.
int64_t gPendingSinceMs = -1;

// What blanks the screen and homes the cursor on the terminal of standard
// output, from its terminfo entry; empty when there is none (TERM unset or
// "dumb", no entry, or an entry without a clear capability).
std::string gClearSequence;

// True while the terminal of standard output turns each LF it is sent into
// CR LF (output post-processing with ONLCR): the line ends that the program
// writes as CR LF are then sent as LF alone, so that each arrives as one
// CR LF.
bool gTerminalAddsCr = false;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Whether standard output's terminal adds a CR to each LF, as it is set now.
void NoteLineEndForm() {
  termios settings;
  gTerminalAddsCr = gOutputIsConsole && tcgetattr(STDOUT_FILENO, &settings) == 0 &&
                    (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0 &&
                    (settings.c_oflag & OCRNL) == 0;
}

// Async-signal-safe: tcsetattr and the flag only.
void PutTerminalBack() {
  if (gRawActive) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedSettings);
}

// A handler runs with every other signal blocked.
void Install(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

bool IsIgnored(int signal) {
  struct sigaction current = {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// At start-up: a signal that our parent made us ignore (nohup, a shell's
// background job) stays ignored.
void InstallUnlessIgnored(int signal, void (*handler)(int)) {
  if (!IsIgnored(signal)) Install(signal, handler);
}

// Raises `signal` with its default action and unblocked, from its own
// handler: the process ends (or stops) by it as it would without ours.
// Async-signal-safe.
void RaiseByDefault(int signal) {
  Install(signal, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

// A terminating signal before the run is confirmed: the terminal as it was,
// then the signal's own default action, so the parent sees what ended us.
void OnTerminatingSignal(int signal) {
  PutTerminalBack();
  RaiseByDefault(signal);
}

// A stop signal (the keyboard sends none in raw mode, but kill can): the
// terminal as it was while we are stopped.
void OnStop(int) {
  int savedErrno = errno;
  PutTerminalBack();
  RaiseByDefault(SIGTSTP);
  // Continued (or never stopped: a process group without job control
  // discards the stop).
  Install(SIGTSTP, OnStop);
  if (gRawActive) tcsetattr(STDIN_FILENO, TCSANOW, &gRawSettings);
  errno = savedErrno;
}

// Continued after a stop: raw mode again (the shell may have changed the
// settings meanwhile).
void OnContinue(int) {
  int savedErrno = errno;
  if (gRawActive) tcsetattr(STDIN_FILENO, TCSANOW, &gRawSettings);
  errno = savedErrno;
}

// A held signal, during the run: its first arrival is noted, and it stays
// blocked when the handler returns (the kernel puts back the signal mask in
// `context`), so that it interrupts the run once and a repetition waits,
// pending. (Blocked, SIGTTOU and SIGTTIN are not sent again by a terminal
// that a job in the background uses: the call that met one goes on rather
// than meeting it again and again.) Async-signal-safe.
void OnHeldSignal(int signal, siginfo_t*, void* context) {
  if (gArrivalOf[signal].load() == 0) gArrivalOf[signal].store(gArrivals.fetch_add(1) + 1);
  sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
}

// SIGCONT during the hold: a held stop is withdrawn, as the kernel discards
// a pending one (whoever continues the program wants it running), and it
// may come again. Raw mode again, as OnContinue.
void OnContinueWhileHeld(int, siginfo_t*, void* context) {
  int savedErrno = errno;
  if (gHold == kHolding) {
    for (int stop : kStopSignals) {
      if (gArrivalOf[stop].load() == 0) continue;
      gArrivalOf[stop].store(0);
      sigdelset(&static_cast<ucontext_t*>(context)->uc_sigmask, stop);
    }
  }
  if (gRawActive) tcsetattr(STDIN_FILENO, TCSANOW, &gRawSettings);
  errno = savedErrno;
}

// The parent of process `pid` as /proc tells it; 0 when it cannot tell.
pid_t ParentOf(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const char* end = read ? std::strrchr(line, ')') : nullptr;
  int parent = 0;
  if (end == nullptr || std::sscanf(end + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// Whether the kernel discards a stop signal here: the process group is
// orphaned when none of its members has a parent in another process group
// of the same session (a job-control shell, which could continue it). When
// that cannot be told, a stop is taken to take effect.
bool StopsAreDiscarded() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  auto continuable = [&](pid_t parent) {
    return parent > 0 && getpgid(parent) != group && getsid(parent) == session;
  };
  if (continuable(getppid())) return false;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool orphaned = true;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(processes)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == self || getpgid(pid) != group) continue;
    if (continuable(ParentOf(pid))) {
      orphaned = false;
      break;
    }
  }
  closedir(processes);
  return orphaned;
}

void EnterRawMode() {
  if (tcgetattr(STDIN_FILENO, &gSavedSettings) != 0) return;
  gRawSettings = gSavedSettings;
  // Keys come byte by byte, unechoed; Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-V are
  // keys like the others, and Enter stays CR. Reads never wait. Output goes
  // out as written: the program writes every line end as CR LF itself.
  gRawSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  gRawSettings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  gRawSettings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  gRawSettings.c_cc[VMIN] = 0;
  gRawSettings.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &gRawSettings) == 0) gRawActive = 1;
}

// Reads what the terminal has ready into the decoder. A read never waits:
// the terminal is in raw mode with VMIN and VTIME 0.
void ReadTerminal() {
  char buffer[256];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    gDecoder->Push(std::string_view(buffer, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) < sizeof buffer) return;
  }
}

KeyPoll PollTerminal(PcKey* key) {
  if (!gDecoder) gDecoder = std::make_unique<KeyDecoder>(getenv("TERM"));
  int64_t now = NowMs();
  KeyPoll result = gDecoder->Next(key, now);
  if (result != KeyPoll::kNone) {
    gPendingSinceMs = -1;
    return result;
  }

  // Every caller polls in a loop until a key comes, so a poll that finds no
  // complete key sleeps until the terminal sends something or a signal
  // arrives. While the decoder holds the start of an escape sequence it
  // sleeps at most until the decoder's wait time is over, when the bytes
  // count as the keys they are (a lone Escape).
  int timeoutMs = -1;
  if (gDecoder->Pending()) {
    if (gPendingSinceMs < 0) gPendingSinceMs = now;
    int64_t left = gDecoder->WaitTimeMs() - (now - gPendingSinceMs);
    timeoutMs = static_cast<int>(left < 0 ? 0 : left + 1);
  } else {
    gPendingSinceMs = -1;
  }
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready = poll(&input, 1, timeoutMs);
  if (ready > 0 && (input.revents & POLLIN)) ReadTerminal();
  result = gDecoder->Next(key, NowMs());
  if (!gDecoder->Pending()) gPendingSinceMs = -1;
  // A terminal that has hung up sends no key any more.
  if (result == KeyPoll::kNone && ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    return KeyPoll::kEndOfInput;
  }
  return result;
}

KeyPoll PollRedirected(PcKey* key) {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      *key = PcKey{byte, 0};
      return KeyPoll::kKey;
    }
    if (n < 0 && errno == EINTR) continue;
    return KeyPoll::kEndOfInput;  // no byte left, or standard input unreadable
  }
}

}  // namespace

void OpenConsole() {
  if (gOpened) return;
  gOpened = true;
  gInputIsConsole = isatty(STDIN_FILENO) == 1;
  gOutputIsConsole = isatty(STDOUT_FILENO) == 1;

  // A closed or full standard output is handled where we write.
  signal(SIGPIPE, SIG_IGN);

  if (gInputIsConsole) {
    // The handlers first, so that no signal can end us in raw mode.
    for (int signal : TerminatingSignals()) InstallUnlessIgnored(signal, OnTerminatingSignal);
    // SIGTTIN and SIGTTOU keep their default action: the terminal sends them
    // to a job in the background that uses it, and the call that met them
    // goes on when the job is continued.
    InstallUnlessIgnored(SIGTSTP, OnStop);
    Install(SIGCONT, OnContinue);
    // Every ending closes the console; this covers an exit that does not.
    std::atexit(CloseConsole);
    EnterRawMode();
  }
  if (gOutputIsConsole) {
    // A terminal that terminfo does not know, or that cannot clear, gets no
    // escape sequence at all: a guess could only print garbage on it.
    const char* term = getenv("TERM");
    gClearSequence = ClearSequenceFor(term != nullptr ? term : "");
  }
  NoteLineEndForm();
}

void CloseConsole() {
  PutTerminalBack();
  gRawActive = 0;
  NoteLineEndForm();
}

void HoldSignals() {
  if (gHold != kNotHeld) return;
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  struct sigaction note = {};
  note.sa_sigaction = OnHeldSignal;
  note.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&note.sa_mask);
  gHold = kHolding;
  std::vector<int> held = TerminatingSignals();
  held.insert(held.end(), std::begin(kStopSignals), std::end(kStopSignals));
  for (int signal : held) {
    // A signal that our parent started us with blocked stays blocked, and
    // one it made us ignore (nohup) stays ignored.
    if (sigismember(&blocked, signal) == 1) continue;
    if (sigaction(signal, nullptr, &gActionBefore[signal]) != 0 ||
        ((gActionBefore[signal].sa_flags & SA_SIGINFO) == 0 &&
         gActionBefore[signal].sa_handler == SIG_IGN)) {
      continue;
    }
    sigaddset(&gHeldSignals, signal);
    sigaction(signal, &note, nullptr);
  }
  struct sigaction resume = note;
  resume.sa_sigaction = OnContinueWhileHeld;
  sigaction(SIGCONT, &resume, &gContinueBefore);
  // A write past the file-size limit then fails (EFBIG) and stores what
  // fits, as on a full disk, so that the run puts its files back.
  signal(SIGXFSZ, SIG_IGN);
}

HeldSignals TakeHeldSignals() {
  HeldSignals held;
  if (gHold != kHolding) return held;
  // From now on a held signal waits, pending, and is not noted; a SIGCONT
  // no longer withdraws a stop.
  gHold = kTaken;
  sigprocmask(SIG_BLOCK, &gHeldSignals, nullptr);
  std::vector<std::pair<int, int>> order;  // arrival, signal
  for (int signal = 1; signal < NSIG; ++signal) {
    const int arrival = gArrivalOf[signal].load();
    if (arrival != 0) order.emplace_back(arrival, signal);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [arrival, signal] : order) {
    held.arrived.push_back(signal);
    int& first = IsStopSignal(signal) ? held.stopsBy : held.endsBy;
    if (first == 0) first = signal;
  }
  if (held.stopsBy != 0 && held.endsBy == 0) held.stopIsDiscarded = StopsAreDiscarded();
  return held;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

void LetHeldSignalsThrough(const HeldSignals& held) {
  const bool stop = held.endsBy == 0;
  const int signal = stop ? (held.stopIsDiscarded ? 0 : held.stopsBy) : held.endsBy;
  if (signal == 0) return;
  // Its handler took it when it came: raised again with its default
  // action, it waits until it is unblocked, and arrives before
  // sigprocmask returns. A terminating one ends the process there.
  Install(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  if (stop) PutTerminalBack();
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  // Continued: held again, raw mode again (the shell may have changed the
  // settings meanwhile).
  sigprocmask(SIG_BLOCK, &one, nullptr);
  if (gRawActive) tcsetattr(STDIN_FILENO, TCSANOW, &gRawSettings);
}

void ReleaseHeldSignals() {
  if (gHold == kNotHeld || gHold == kReleased) return;
  gHold = kReleased;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&gHeldSignals, signal) == 1) sigaction(signal, &gActionBefore[signal], nullptr);
  }
  sigaction(SIGCONT, &gContinueBefore, nullptr);
  sigprocmask(SIG_UNBLOCK, &gHeldSignals, nullptr);
}

bool StandardInputIsConsole() {
  return gInputIsConsole;
}

bool StandardOutputIsConsole() {
  return gOutputIsConsole;
}

namespace {

// The errno of the first write to standard output that failed; 0 while
// none has.
int gScreenError = 0;

void WriteToScreen(std::string_view bytes) {
  if (!WriteAll(STDOUT_FILENO, bytes) && gScreenError == 0) gScreenError = errno;
}

}  // namespace

int ScreenWriteError() {
  return gScreenError;
}

void WriteScreen(std::string_view bytes) {
  if (!gTerminalAddsCr || bytes.find("\r\n") == std::string_view::npos) {
    WriteToScreen(bytes);
    return;
  }
  // The terminal adds the CR itself: each CR LF goes out as its LF.
  std::string sent;
  sent.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    sent.push_back(bytes[i]);
  }
  WriteToScreen(sent);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;  // closed (EPIPE), full (ENOSPC) or unusable
    }
  }
  return true;
}

void WriteErrorLine(std::string_view text) {
  termios settings;
  bool addsCr = true;
  if (isatty(STDERR_FILENO) == 1 && tcgetattr(STDERR_FILENO, &settings) == 0) {
    addsCr = (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0;
  }
  std::string line(text);
  line += addsCr ? "\n" : "\r\n";
  WriteAll(STDERR_FILENO, line);
}

void ClearScreenDevice() {
  if (gOutputIsConsole && !gClearSequence.empty()) WriteAll(STDOUT_FILENO, gClearSequence);
}

int ScreenWidth() {
  if (gOutputIsConsole) {
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return 80;
}

KeyPoll PollKeyboard(PcKey* key) {
  return gInputIsConsole ? PollTerminal(key) : PollRedirected(key);
}

void DiscardTypeAhead() {
  if (!gInputIsConsole) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (gDecoder) gDecoder->Discard();
}

void WaitForKey() {
  PcKey key;
  for (;;) {
    KeyPoll result = PollKeyboard(&key);
    if (result != KeyPoll::kNone) return;
  }
}

}  // namespace platform
