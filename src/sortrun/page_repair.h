// Page repair: a page backup with fewer than 20 entry records is completed
// in a copy before its lines are read.
#pragma once

#include <cstdint>
#include <string_view>

#include "sortrun/run_context.h"
#include "sortrun/run_journal.h"

namespace sortrun {

// Completes the named page backup to 20 entry records when fewer were read:
// the completed page is written to `copy` (recorded in the journal first),
// and the backup keeps its bytes. Answers whether the copy was written.
bool RepairPageFile(RunContext& run, std::string_view name, std::string_view copy,
                    RunJournal& journal);

// Whether the page backup `name`, whose FileLineCount gave `lineCount`, must
// be repaired before its 21 lines are read: its count is below 21, or its
// readable lines end before the 21st.
bool PageIsShort(RunContext& run, std::string_view name, int32_t lineCount);

}  // namespace sortrun
