// The run's record of what it changed on disk, so that a fatal error can put
// the page file set back exactly (and touch nothing else).
#pragma once

#include <string_view>

namespace sortrun {

// A rename that this run made (old name first).
void JournalMoved(std::string_view from, std::string_view to);

// A file that this run is about to create or write under its own name (a
// page name or a temporary name); a rollback removes it.
void JournalWrote(std::string_view name);

// A file recorded by JournalWrote that has since taken another file's place
// (a temporary file renamed over a backup): a rollback no longer removes it.
void JournalForget(std::string_view name);

}  // namespace sortrun
