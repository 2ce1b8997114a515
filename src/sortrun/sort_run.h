// SortRun: the one run of the program, from the confirmation screen to its
// closing message.
#pragma once

#include <cstdint>
#include <string_view>

#include "sortrun/run_journal.h"

namespace sortrun {

// Shows the confirmation screen, waits for the answer and, on C, loads,
// sorts and rewrites the pages (or puts them back when fewer than two were
// found). Always ends the program itself.
void SortRun();

// Completes the named page backup to 20 entry records when fewer were read:
// the completed page is written to `copy` (recorded in the journal first),
// and the backup keeps its bytes. Answers whether the copy was written.
bool RepairPageFile(std::string_view name, std::string_view copy, RunJournal& journal);

}  // namespace sortrun

namespace sortrun {

// Whether the page backup `name`, whose FileLineCount gave `lineCount`, must
// be repaired before its 21 lines are read: its count is below 21, or its
// readable lines end before the 21st.
bool PageIsShort(std::string_view name, int32_t lineCount);

}  // namespace sortrun
