#include "runtime/console.h"

#include "platform/console_device.h"
#include "platform/dos_names.h"

namespace runtime {

void Console::Advance(size_t count) {
  int width = platform::ScreenWidth();
  // A text longer than the rest of the row goes on in column 1 of the next.
  column_ = static_cast<int>((static_cast<size_t>(column_) + count) % static_cast<size_t>(width));
}

void Console::LineEnd() {
  platform::WriteScreen("\r\n");
  column_ = 0;
}

// One item on the screen: a line end first when it does not fit in the room
// left on the row and the row is not empty. With `endLine` the item is
// followed by a line end, written together with it: one write per row.
void Console::PrintItem(std::string_view text, bool endLine) {
  int room = platform::ScreenWidth() - column_;
  bool wrap = column_ > 0 && text.size() > static_cast<size_t>(room < 0 ? 0 : room);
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
  column_ = 0;
}

void Console::ClearScreen() {
  if (quiet_) return;
  platform::ClearScreenDevice();
  column_ = 0;
}

void Console::PrintText(std::string_view text, CallSite where) {
  if (redirect_ != nullptr) {
    redirect_->PrintText(text, where);
    return;
  }
  if (quiet_) return;
  PrintItem(text);
}

void Console::PrintLine(std::string_view text, CallSite where) {
  if (redirect_ != nullptr) {
    redirect_->PrintLine(text, where);
    return;
  }
  if (quiet_) return;
  PrintItem(text, /*endLine=*/true);
}

void Console::PrintIntegerLine(int16_t value) {
  if (quiet_) return;
  PrintItem(IntegerText(value) + " ", /*endLine=*/true);
}

std::string IntegerText(int16_t value) {
  int wide = value;  // -32768 has no 16-bit absolute value
  std::string text(1, wide < 0 ? '-' : ' ');
  text += std::to_string(wide < 0 ? -wide : wide);
  return text;
}

std::string UpperCase(std::string_view text) {
  return platform::AsciiUpper(text);
}

std::optional<std::string> Console::PollKey() {
  platform::PcKey key;
  switch (platform::PollKeyboard(&key)) {
    case platform::KeyPoll::kNone:
      return "";
    case platform::KeyPoll::kEndOfInput:
      return std::nullopt;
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

void Console::WriteReportText(std::string_view bytes) {
  platform::WriteScreen(bytes);
  Advance(bytes.size());
}

void Console::WriteReportLineEnd() {
  LineEnd();
}

}  // namespace runtime
