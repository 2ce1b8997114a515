// Start-up: the objects every run of the program needs, and what runs before
// the sort run and hands control to it.
#pragma once

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"

namespace runtime {

// The platform its owner made, the console and the ending of one program,
// and the DOS version it sees (kDosVersion; tests may set an older one).
struct Program {
  explicit Program(platform::Platform& platform) : dos(platform), ending(console) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  platform::Platform& dos;
  Console console;
  Ending ending;
  platform::Version version = platform::kDosVersion;
};

// Checks the system version (below 2: ends at once with nothing shown;
// below 2.10: reports 9800h), notes whether the standard handles are the
// console, then calls `run` and ends the program normally when it returns.
[[noreturn]] void RunProgram(Program& program, void (*run)(Program& program));

}  // namespace runtime
