// Runs a built program on a pseudo-terminal whose screen a terminal emulator
// (libvterm) renders, for end-to-end tests of what a user sees and types.
//
// The program gets the terminal's slave side as its standard input, output
// and error and as its controlling terminal, with TERM=xterm. The test side
// keeps the slave open too, so it can read the terminal settings before and
// after the run and read the program's last output after it has ended.
// Options can change the environment (TERM included) and put a file on the
// program's standard input instead of the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testsupport {

struct PtyOptions {
  std::filesystem::path directory;     // its current directory
  std::vector<std::string> arguments;  // after the program's name
  int rows = 25;
  int columns = 80;
  std::vector<int> ignoredSignals;  // ignored from the start, as nohup does
  // Changes to the environment, after TERM=xterm is set: "NAME=VALUE" sets
  // NAME, a bare "NAME" removes it.
  std::vector<std::string> environment;
  // When not empty, standard input is this file rather than the terminal.
  std::filesystem::path inputFile;
};

class PtySession {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kPatience{10'000};

  // Starts `program`; throws std::runtime_error when it cannot.
  PtySession(const std::string& program, const PtyOptions& options);
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `bytes` on the terminal's keyboard.
  void Send(std::string_view bytes);
  void SendSignal(int signal);

  // Renders the program's output until the screen contains `text` somewhere
  // (within one row); false when the program ended or the time ran out first.
  bool WaitForText(std::string_view text, Duration timeout = kPatience);
  // Renders the program's output until it ends; false when the time ran out.
  bool WaitForExit(Duration timeout = kPatience);
  // Renders the program's output for `duration` (to see that nothing ends).
  void Pump(Duration duration);
  bool Running();

  // The screen: rows numbered from 1, trailing blanks removed.
  std::string Row(int row) const;
  std::vector<std::string> Rows() const;
  // Every row, joined with line feeds, without the empty rows at the end
  // (for failure messages and whole-screen comparisons).
  std::string Screen() const;
  bool ScreenIsBlank() const { return Screen().empty(); }
  int CursorRow() const;     // from 1
  int CursorColumn() const;  // from 1
  // Rows that scrolled off the top of the screen so far.
  int ScrolledRows() const { return scrolledRows_; }
  // Every byte the program wrote to the terminal.
  const std::string& Output() const { return output_; }

  // After the program has ended: its exit status (-1 when a signal ended
  // it) and the signal (0 when it exited).
  int ExitStatus() const { return exitStatus_; }
  int Signal() const { return signal_; }

  // The terminal settings as the program found them, and as they are now.
  const termios& SettingsBefore() const { return settingsBefore_; }
  termios Settings() const;

  pid_t Pid() const { return pid_; }

 private:
  // Renders what the program wrote, waiting up to `wait` for the first byte;
  // notes when the program has ended.
  void ReadOutput(Duration wait);
  void Reap(bool block);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool running_ = false;
  int exitStatus_ = -1;
  int signal_ = 0;
  int rows_;
  int columns_;
  int scrolledRows_ = 0;
  std::string output_;
  termios settingsBefore_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// The settings that matter to a user: the modes and the control characters.
bool SameTerminalSettings(const termios& a, const termios& b);

}  // namespace testsupport
