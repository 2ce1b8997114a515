// SortRun: the one run of the program, from the confirmation screen to its
// closing message.
#pragma once

#include "runtime/program.h"

namespace sortrun {

// Shows the confirmation screen, waits for the answer and, on C, loads,
// sorts and rewrites the pages (or puts them back when fewer than two were
// found), with the file routines and channels it makes on the program's
// platform. Always ends the program itself.
void SortRun(runtime::Program& program);

// The run of --yes: as SortRun after the answer C, without the confirmation
// screen and without clearing the screen, so that the rows follow what the
// terminal showed before. It reads no input.
void ConfirmedSortRun(runtime::Program& program);

}  // namespace sortrun
