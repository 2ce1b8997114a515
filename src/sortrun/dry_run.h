// The dry run of `pagesort --dry-run`.
#pragma once

#include "runtime/program.h"

namespace sortrun {

// Shows what a run would do and changes nothing: no move, no repair on disk,
// no write, no journal.
void DryRun(runtime::Program& program);

}  // namespace sortrun
