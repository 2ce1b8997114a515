// A test program: starts up like pagesort and then exercises the console in
// the way its first argument names, so the screen and keyboard can be checked
// on a real terminal.
//   wrap    prints items that show the wrap rule at the terminal's width
//   scroll  prints 30 numbered rows
//   keys    shows every key text it polls as hex bytes, until q
//   hold    waits for a key, holds the signals, waits for another key
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "runtime/console.h"
#include "runtime/program.h"

namespace {

std::string gMode;

std::string WaitForKeyText() {
  std::string key;
  while (key.empty()) key = runtime::PollKey();
  return key;
}

std::string Hex(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, " %02X", byte);
    text += two;
  }
  return text;
}

void Run() {
  runtime::ClearScreen();
  if (gMode == "wrap") {
    runtime::PrintText("Number of pages found:");
    runtime::PrintIntegerLine(12);
    runtime::PrintText(std::string(30, 'a'));
    runtime::PrintText(std::string(11, 'b'));  // does not fit in 40 columns
    runtime::PrintLine(std::string(50, 'c'));  // 40 columns left: goes on
    runtime::PrintLine("end");
  } else if (gMode == "scroll") {
    for (int row = 1; row <= 30; ++row) runtime::PrintLine("row " + std::to_string(row));
  } else if (gMode == "keys") {
    runtime::PrintLine("ready");
    for (;;) {
      std::string key = WaitForKeyText();
      runtime::PrintLine("key" + Hex(key));
      if (key == "q") break;
    }
  } else if (gMode == "hold") {
    runtime::PrintLine("ready");
    WaitForKeyText();
    platform::HoldSignals();
    runtime::PrintLine("held");
    WaitForKeyText();
    runtime::PrintLine("done");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gMode = argv[1];
  runtime::RunProgram(Run);
}
