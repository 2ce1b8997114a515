// Console output and keyboard: the screen rows the run prints, the key poll,
// and the two text conversions used for the screen and for file names.
//
// The print operations are also the output statements of the file channels:
// while a channel is selected for output (SetOutputRedirect), PrintText and
// PrintLine hand their items to it instead of the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/call_site.h"

namespace runtime {

// Where the print operations go while a file channel is selected for
// output. Both receive the item and the caller's location; PrintLine ends
// the output statement and is expected to clear the redirect.
class OutputRedirect {
 public:
  virtual void PrintText(std::string_view text, const CallSite& where) = 0;
  virtual void PrintLine(std::string_view text, const CallSite& where) = 0;

 protected:
  ~OutputRedirect() = default;
};

// The screen rows of the run and its key poll. The console keeps the
// cursor's column itself rather than asking the terminal, so the same rule
// holds for redirected output.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Blanks the screen and puts the cursor at row 1, column 1. Writes nothing
  // when standard output is redirected.
  void ClearScreen();

  // Prints `text` and leaves the cursor right behind it.
  void PrintText(std::string_view text, CallSite where = CallSite::current());

  // Prints `text`, then a line end.
  void PrintLine(std::string_view text, CallSite where = CallSite::current());

  // Prints IntegerText of `value`, one blank, then a line end.
  void PrintIntegerLine(int16_t value);

  // Returns at once: "" when no key is waiting, one character for a key with
  // a character code, a zero byte and the scan code for an extended key.
  // With standard input redirected, the next byte of standard input; nothing
  // when no byte is left (the caller ends the program as a normal end).
  std::optional<std::string> PollKey();

  // Screen bookkeeping for the fatal report, which writes its characters
  // itself: writes `bytes` to the screen unbuffered, and a line end moves the
  // cursor bookkeeping to column 1.
  void WriteReportText(std::string_view bytes);
  void WriteReportLineEnd();

  // While `quiet`, ClearScreen and the print operations put nothing on the
  // screen (they still write to a selected file channel); a fatal report is
  // shown all the same. For a run that works on a copy of the files.
  void SetScreenQuiet(bool quiet) { quiet_ = quiet; }

  // Where the print operations go: a selected file channel, or nullptr for
  // the screen.
  void SetOutputRedirect(OutputRedirect* redirect) { redirect_ = redirect; }

 private:
  void Advance(size_t count);
  void LineEnd();
  void PrintItem(std::string_view text, bool endLine = false);

  int column_ = 0;  // columns already used on the cursor's row (0: column 1)
  OutputRedirect* redirect_ = nullptr;
  bool quiet_ = false;
};

// The sign position (a blank, or '-' for a negative number) and the decimal
// digits without leading zeros.
std::string IntegerText(int16_t value);

// The same bytes with a to z replaced by A to Z; nothing else changes.
std::string UpperCase(std::string_view text);

}  // namespace runtime
