// Recovery: what a run makes of the journal that an interrupted run left,
// and the undo of a run in progress.
//
// Recovery believes the disk, and the journal only where the disk agrees.
// It acts on a journal only when the user owns it (root also on one of the
// directory's owner), and only when every file the journal names is what it
// says: a moved file holds the bytes it held (its length and block sums),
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

class RunJournal;

// What recovery would do with the journal of an interrupted run, as its
// checks found the directory: the files to remove, then the moves to give
// back, each step checked.
struct RecoveryPlan {
  bool present = false;             // there is a journal of an interrupted run
  bool finished = false;            // it had committed: the run is finished, not put back
  std::vector<std::string> remove;  // in this order
  std::vector<Move> moveBack;       // in this order: each `to` gets `from` back
};

// After the answer C, before anything else, with `here` the run's files as
// they stand: looks at the journal an interrupted run left, if any, and
// checks every file it names, changing nothing. Refuses, with 75 and a line
// that says what to do, before any change, a journal that is not the
// user's or not pagesort's, cannot be read or removed, is damaged, or that
// the directory does not agree with.
RecoveryPlan CheckInterruptedRun(RunContext& run, const RunDirectory& here);

// The way back by hand for the journal of an interrupted run in `here`,
// whether or not recovery would act on it: shell commands (rm, mv, and
// lines of "# " that say why) that put the files back before its commit,
// or finish it after, and remove nothing whose bytes are not elsewhere (a
// file in the way is kept under a name of a kept copy). Names are as the
// user reaches them (DIRECTORY/FILE). Empty when the journal cannot be read
// as pagesort's.
std::vector<std::string> CommandsByHand(RunContext& run, const RunDirectory& here);

// Takes the steps of a checked recovery (nothing when there is no journal),
// removes the journal and prints one row. A step that fails stops the run
// with the journal kept, for the next run to take again.
void RecoverInterruptedRun(RunContext& run, const RecoveryPlan& plan, RunJournal& journal);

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
