// The run's record of what it changed on disk, so that a fatal error can put
// the page file set back exactly (and touch nothing else).
//
// The first entry registers RollbackRun as the ending's rollback; the
// rollback undoes the entries in reverse order, quietly.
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
// Also withdraws a JournalWrote whose creation did not happen.
void JournalForget(std::string_view name);

// A rename back that this run made (the restore gives a backup `from` its
// page name `to`): when it undoes a move in the journal, that move is
// dropped; otherwise it is recorded as a move of its own.
void JournalMovedBack(std::string_view from, std::string_view to);

// Puts the file set back: removes the files written and gives the files
// moved their old names, last change first, with the quiet file routines
// only; then empties the journal.
void RollbackRun();

// Empties the journal and withdraws the rollback: from here on nothing of
// the run can be undone (its backups are being deleted).
void JournalClear();

// The number of changes recorded (for tests).
int JournalSize();

}  // namespace sortrun
