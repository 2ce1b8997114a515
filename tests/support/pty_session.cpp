/*
 * Runs a program on a pseudo-terminal so that a test can type at it and look at its screen. The
 * constructor forks the child onto the slave side; what it writes arrives at the master, where
 * ReadOutput keeps the raw bytes in output_ and feeds them to a libvterm screen that the row and
 * cursor methods read. Nothing is read in the background: the screen advances only in ReadOutput,
 * which WaitForText, WaitForExit and Pump call while they wait. Reap alone records how the child
 * ended.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/child_handles.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

void WriteBack(const char* bytes, size_t length, void* master) {
  // Answers of the terminal to the program's queries.
  while (length > 0) {
    ssize_t n = write(*static_cast<int*>(master), bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

int CountScrolledRow(int, const VTermScreenCell*, void* counter) {
  ++*static_cast<int*>(counter);
  return 0;  // the row is not kept
}

// Appends one code point as UTF-8 in one to three bytes: 0x41 stays 41, and the line-drawing
// character 0x2500 becomes E2 94 80.
void AppendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

PtySession::PtySession(const std::string& program, const PtyOptions& options)
    : rows_(options.rows), columns_(options.columns) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  // Held open for the life of the session, so that Settings can still ask the terminal after the
  // program has ended.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open the pty slave");
  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  // Set before the fork, so the program finds the right size at its first query.
  ioctl(master_, TIOCSWINSZ, &size);
  tcgetattr(slave_, &settingsBefore_);
  // ReadOutput drains the master until a read fails; on a blocking handle its last read would
  // hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  vterm_ = vterm_new(rows_, columns_);
  // libvterm keeps this pointer and the one to scrolledRows_ below, so the object must stay at its
  // address while the terminal exists.
  vterm_output_set_callback(vterm_, WriteBack, &master_);
  screen_ = vterm_obtain_screen(vterm_);
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = CountScrolledRow;
    return callbacks;
  }();
  vterm_screen_set_callbacks(screen_, &kCallbacks, &scrolledRows_);
  vterm_screen_reset(screen_, 1);

  // Everything the child needs, made before the fork.
  std::vector<std::string> args{program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  // The pointers lead into the strings of args, which must not change from here on; envp depends
  // on env in the same way.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // LINES and COLUMNS would override the pty's own size in curses programs.
    if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "LINES=", 6) != 0 &&
        std::strncmp(*e, "COLUMNS=", 8) != 0) {
      env.emplace_back(*e);
    }
  }
  env.emplace_back("TERM=xterm");
  for (const std::string& change : options.environment) {
    // "LANG=C" replaces an inherited LANG; a bare "LANG" gives the same prefix "LANG=" but only
    // removes it.
    std::string prefix = change.substr(0, change.find('=')) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string directory = options.directory.string();
  const std::vector<int>& ignoredSignals = options.ignoredSignals;
  std::string inputFile = options.inputFile.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can acquire one, so this comes before
    // the open.
    setsid();
    int tty = open(name, O_RDWR);  // becomes the controlling terminal
    if (tty < 0) _exit(126);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (tty > 2) close(tty);
    // Replaces standard input only; output and the controlling terminal stay on the pty.
    if (!inputFile.empty()) {
      int input = open(inputFile.c_str(), O_RDONLY);
      if (input < 0 || dup2(input, 0) < 0) _exit(126);
      if (input > 0) close(input);
    }
    // Signals as a shell leaves them: default actions, none blocked.
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across execve, as does the signal mask cleared below.
    for (int ignored : ignoredSignals) signal(ignored, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    CloseOnExecFrom(3);
    execve(argv[0], argv.data(), envp.data());
    // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
    // buffers.
    _exit(127);
  }
  running_ = true;
}

PtySession::~PtySession() {
  if (running_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (vterm_ != nullptr) vterm_free(vterm_);
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw std::runtime_error("cannot type on the pty");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PtySession::SendSignal(int signal) {
  if (running_) kill(pid_, signal);
}

// Once the child is reaped its pid may be reused, so running_ goes false here and guards each
// later kill and waitpid.
void PtySession::Reap(bool block) {
  if (!running_) return;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return;
  running_ = false;
  if (WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
}

// Waits at most `wait` for the first bytes, then takes all that is there without waiting again.
void PtySession::ReadOutput(Duration wait) {
  pollfd fd = {master_, POLLIN, 0};
  poll(&fd, 1, static_cast<int>(wait.count()));
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<size_t>(n));
    vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
  }
  vterm_screen_flush_damage(screen_);
}

bool PtySession::Running() {
  Reap(false);
  return running_;
}

// Looks at the screen before reading, so text already shown is found at once. Rows are searched
// one by one: text that wraps onto a second row is not found.
bool PtySession::WaitForText(std::string_view text, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const std::string& row : Rows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    if (!Running()) {
      ReadOutput(Duration(0));  // what it wrote last
      for (const std::string& row : Rows()) {
        if (row.find(text) != std::string::npos) return true;
      }
      return false;
    }
    if (Clock::now() >= deadline) return false;
    ReadOutput(Duration(20));
  }
}

// Reads while it waits, since a program blocked on a full terminal buffer would never end.
bool PtySession::WaitForExit(Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= deadline) return false;
    ReadOutput(Duration(20));
  }
  ReadOutput(Duration(0));
  return true;
}

void PtySession::Pump(Duration duration) {
  auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline && Running()) ReadOutput(Duration(20));
  ReadOutput(Duration(0));
}

std::string PtySession::Row(int row) const {
  std::string text;
  VTermScreenCell cell;
  for (int column = 0; column < columns_; ++column) {
    VTermPos pos = {row - 1, column};
    if (!vterm_screen_get_cell(screen_, pos, &cell)) break;
    AppendUtf8(text, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
  }
  // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> PtySession::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) rows.push_back(Row(row));
  return rows;
}

std::string PtySession::Screen() const {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  return screen;
}

// libvterm counts from 0; the added 1 matches the numbering Row takes.
int PtySession::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

int PtySession::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

termios PtySession::Settings() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

// Compares the mode flags and control characters; line speeds are left out.
bool SameTerminalSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testsupport
