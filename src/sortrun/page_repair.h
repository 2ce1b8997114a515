// Page repair: a page with fewer than 20 entry records is completed before
// its lines are read. The completed page is made in memory; the file keeps
// its bytes until the run writes the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sortrun/run_context.h"

namespace sortrun {

// Reads the page file `name` as delimited records and, when fewer than 20
// entry records were read, answers the bytes of the completed page: the
// title and 20 entries in record form, missing values and entries filled
// in. Answers nothing when 20 were read (the page stays as it is). A read
// that fails ends the run.
std::optional<std::string> RepairPageFile(RunContext& run, std::string_view name);

// Whether the page file `name`, whose FileLineCount gave `lineCount`, must
// be completed before its 21 lines are read: its count is below 21, or its
// readable lines end before the 21st.
bool PageIsShort(RunContext& run, std::string_view name, int32_t lineCount);

}  // namespace sortrun
