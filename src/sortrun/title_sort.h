// The title sort: puts the loaded pages into ascending byte order of their
// title lines, each page moving as a whole.
#pragma once

#include <string_view>

#include "sortrun/page_table.h"

namespace sortrun {

// Whether title line `a` sorts after `b`: the first differing byte decides,
// bytes taken as unsigned values; a line that is the start of the other is
// the smaller.
bool TitleIsGreater(std::string_view a, std::string_view b);

// Reorders positions 1..pageCount by their title lines (line 1). Stable:
// equal titles keep their order.
void SortPagesByTitle(PageTable& table);

}  // namespace sortrun
