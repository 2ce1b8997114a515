// SortRun: the one run of the program, from the confirmation screen to its
// closing message.
#pragma once

#include <string_view>

namespace sortrun {

// Shows the confirmation screen, waits for the answer and, on C, loads,
// sorts and rewrites the pages (or puts them back when fewer than two were
// found). Always ends the program itself.
void SortRun();

// Completes the named page backup to 20 entry records when it is short.
void RepairPageFile(std::string_view name);

}  // namespace sortrun
