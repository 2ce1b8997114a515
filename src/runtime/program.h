// Start-up: the objects every run of the program needs, and what runs before
// the sort run and hands control to it.
#pragma once

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"

namespace runtime {

// The console and the ending of one program, on the platform its owner
// made. They refer to each other (the ending writes its report on the
// console; the console ends the program when redirected input runs out), so
// they are made together.
struct Program {
  // The console is made first and keeps a reference to the ending, which
  // is made next; it uses it only once the program runs. (Taking the
  // reference through its address keeps GCC from warning about a member
  // used before it is made, which it is not.)
  explicit Program(platform::Platform& platform)
      : dos(platform), console(*&ending), ending(dos, console) {}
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
