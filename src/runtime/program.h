// Start-up: the objects every run of the program needs, and what runs before
// the sort run and hands control to it.
#pragma once

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"

namespace runtime {

// The console and the ending of one program, on the platform its owner
// made. They refer to each other (the ending writes its report on the
// console; the console ends the program when redirected input runs out):
// the console is made first, and the ending, made next, makes itself the
// console's ending.
struct Program {
  explicit Program(platform::Platform& platform) : dos(platform), ending(dos, console) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  platform::Platform& dos;
  Console console;
  Ending ending;
};

// Checks the system version (below 2: ends at once with nothing shown;
// below 2.10: reports 9800h), notes whether the standard handles are the
// console, makes the ending the platform's device-error handler, then calls
// `run` and ends the program normally when it returns.
[[noreturn]] void RunProgram(Program& program, void (*run)(Program& program));

}  // namespace runtime
