// The dry run of `pagesort --dry-run`.
#pragma once

namespace sortrun {

// Shows what a run would do and changes nothing: no move, no repair on disk,
// no write, no journal.
void DryRun();

}  // namespace sortrun
