// Recovery: what a run makes of the journal that an interrupted run left,
// and the undo of a run in progress.
//
// Recovery believes the disk, and the journal only where the disk agrees.
// It acts on a journal only when the user owns it (root also on one of the
// directory's owner), and only when every file the journal names is what it
// says: a moved file is the same file (device, inode, size, time of change),
// a file the run was writing holds a prefix of the bytes it was to hold (or
// nothing, or zeros, where its data never reached the disk), a file it had
// written holds exactly those. It checks everything before it changes
// anything; each step it then takes leaves a directory that the same checks
// accept, so that a crash in the middle of it is recovered by the next run.
#pragma once

#include <string>
#include <vector>

#include "sortrun/journal_format.h"
#include "sortrun/run_context.h"
#include "sortrun/run_files.h"

namespace sortrun {

// After the answer C, before anything else, with `here` the run's files as
// they stand: when there is a journal of an interrupted run, puts the files
// of that run back (before its commit) or finishes it (after), prints one
// row and answers true; the journal is gone then. Refuses, with 75 and a
// line that says what to do, before any change, a journal that is not the
// user's or not pagesort's, cannot be read or removed, is damaged, or that
// the directory does not agree with. Answers false when there is none.
bool RecoverInterruptedRun(RunContext& run, const RunDirectory& here);

// What this process made of a plan: the moves it made, in order, and the
// files it created.
struct MadeChanges {
  std::vector<Move> moved;
  std::vector<std::string> created;
  bool empty() const { return moved.empty() && created.empty(); }
};

// Puts back what this process made: removes the files it created, last
// first, then gives every moved file its old name, last move first. Quiet;
// false when a step could not be done.
bool UndoMadeChanges(RunContext& run, const MadeChanges& made);

}  // namespace sortrun
