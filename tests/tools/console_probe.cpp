// A test program: starts up like pagesort and then exercises the console in
// the way its first argument names, so the screen and keyboard can be checked
// on a real terminal.
//   wrap    prints items that show the wrap rule at the terminal's width
//   scroll  prints 30 numbered rows
//   keys    shows every key text it polls as hex bytes, until q
//   hold    waits for a key, holds the signals, waits for another key
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/posix_platform.h"
#include "runtime/console.h"
#include "runtime/program.h"

namespace {

std::string gMode;

// The next key text; redirected input that has run out ends the program.
std::string WaitForKeyText(runtime::Program& program) {
  std::string key;
  while (key.empty()) {
    std::optional<std::string> polled = program.console.PollKey();
    if (!polled) program.ending.NormalEnd();
    key = *polled;
  }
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

void Run(runtime::Program& program) {
  runtime::Console& console = program.console;
  console.ClearScreen();
  if (gMode == "wrap") {
    console.PrintText("Number of pages found:");
    console.PrintIntegerLine(12);
    console.PrintText(std::string(30, 'a'));
    console.PrintText(std::string(11, 'b'));  // does not fit in 40 columns
    console.PrintLine(std::string(50, 'c'));  // 40 columns left: goes on
    console.PrintLine("end");
  } else if (gMode == "scroll") {
    for (int row = 1; row <= 30; ++row) console.PrintLine("row " + std::to_string(row));
  } else if (gMode == "keys") {
    console.PrintLine("ready");
    for (;;) {
      std::string key = WaitForKeyText(program);
      console.PrintLine("key" + Hex(key));
      if (key == "q") break;
    }
  } else if (gMode == "hold") {
    console.PrintLine("ready");
    WaitForKeyText(program);
    platform::HoldSignals();
    console.PrintLine("held");
    WaitForKeyText(program);
    console.PrintLine("done");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gMode = argv[1];
  platform::PosixPlatform dos;
  runtime::Program program(dos);
  runtime::RunProgram(program, Run);
}
