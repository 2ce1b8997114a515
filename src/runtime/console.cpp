#include "runtime/console.h"

#include "platform/console_device.h"
#include "runtime/fatal_error.h"

namespace runtime {

namespace {

// Columns already used on the cursor's row (0: the cursor is in column 1).
// The program keeps this itself rather than asking the terminal, so the same
// rule holds for redirected output.
int gColumn = 0;
const OutputRedirect* gRedirect = nullptr;
// While set, the print operations put nothing on the screen.
bool gQuiet = false;

void Advance(size_t count) {
  int width = platform::ScreenWidth();
  // A text longer than the rest of the row goes on in column 1 of the next.
  gColumn = static_cast<int>((static_cast<size_t>(gColumn) + count) % static_cast<size_t>(width));
}

void LineEnd() {
  platform::WriteScreen("\r\n");
  gColumn = 0;
}

// One item on the screen: a line end first when it does not fit in the room
// left on the row and the row is not empty. With `endLine` the item is
// followed by a line end, written together with it: one write per row.
void PrintItem(std::string_view text, bool endLine = false) {
  int room = platform::ScreenWidth() - gColumn;
  bool wrap = gColumn > 0 && text.size() > static_cast<size_t>(room < 0 ? 0 : room);
  if (!endLine) {
    if (wrap) LineEnd();
    platform::WriteScreen(text);
    Advance(text.size());
    return;
  }
  std::string row;
  row.reserve(text.size() + 4);
  if (wrap) row += "\r\n";
  row += text;
  row += "\r\n";
  platform::WriteScreen(row);
  gColumn = 0;
}

}  // namespace

void ClearScreen() {
  if (gQuiet) return;
  platform::ClearScreenDevice();
  gColumn = 0;
}

void PrintText(std::string_view text, CallSite where) {
  if (gRedirect != nullptr) {
    gRedirect->printText(text, where);
    return;
  }
  if (gQuiet) return;
  PrintItem(text);
}

void PrintLine(std::string_view text, CallSite where) {
  if (gRedirect != nullptr) {
    gRedirect->printLine(text, where);
    return;
  }
  if (gQuiet) return;
  PrintItem(text, /*endLine=*/true);
}

void PrintIntegerLine(int16_t value) {
  if (gQuiet) return;
  PrintItem(IntegerText(value) + " ", /*endLine=*/true);
}

std::string IntegerText(int16_t value) {
  int wide = value;  // -32768 has no 16-bit absolute value
  std::string text(1, wide < 0 ? '-' : ' ');
  text += std::to_string(wide < 0 ? -wide : wide);
  return text;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return upper;
}

std::string PollKey() {
  platform::PcKey key;
  switch (platform::PollKeyboard(&key)) {
    case platform::KeyPoll::kNone:
      return "";
    case platform::KeyPoll::kEndOfInput:
      NormalEnd();
    case platform::KeyPoll::kKey:
      break;
  }
  // No extended key has scan code 0: a zero byte of redirected standard
  // input is a character like any other.
  if (key.charCode != 0 || key.scanCode == 0) {
    return std::string(1, static_cast<char>(key.charCode));
  }
  return std::string{'\0', static_cast<char>(key.scanCode)};
}

void WriteReportText(std::string_view bytes) {
  platform::WriteScreen(bytes);
  Advance(bytes.size());
}

void WriteReportLineEnd() {
  LineEnd();
}

void SetScreenQuiet(bool quiet) {
  gQuiet = quiet;
}

void SetOutputRedirect(const OutputRedirect* redirect) {
  gRedirect = redirect;
}

}  // namespace runtime
