// A seam for unit tests: lets a test observe an ending of the program
// without losing its process.
//
// While a ScopedEndingTrap on an Ending lives, each of its endings (FatalError, NormalEnd) runs
// all its steps (rollback, channels closed, report, terminal put back) and
// then throws ProgramEnded instead of ending the process. The product never
// creates one.
#pragma once

#include <cstdint>

#include "runtime/fatal_error.h"

namespace runtime {

struct ProgramEnded {
  int status;     // the exit status the process would have had
  uint16_t code;  // FatalErrorCode of the ending, 0 for a normal end
};

class ScopedEndingTrap {
 public:
  explicit ScopedEndingTrap(Ending& ending) : ending_(ending) { ending_.SetTrapped(true); }
  ~ScopedEndingTrap() { ending_.SetTrapped(false); }
  ScopedEndingTrap(const ScopedEndingTrap&) = delete;
  ScopedEndingTrap& operator=(const ScopedEndingTrap&) = delete;

 private:
  Ending& ending_;
};

}  // namespace runtime
