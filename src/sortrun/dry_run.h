// The dry run of `pagesort --dry-run` and the check of `pagesort --check`.
#pragma once

#include "runtime/program.h"

namespace sortrun {

// Shows what a run would do and changes nothing: the run's own checks and
// planning on the directory itself, reading only; a run's refusal ends it
// with the run's status and line.
void DryRun(runtime::Program& program);

// Ends the program with 0 when a run would change nothing, 1 when it would
// change something (sort, complete, put right an interrupted run, set a
// file aside), and the run's status when it would stop; it shows nothing
// and changes nothing.
void Check(runtime::Program& program);

}  // namespace sortrun
