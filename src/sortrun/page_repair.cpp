// Not written yet: the page repair.
#include "sortrun/sort_run.h"

namespace sortrun {

void RepairPageFile(std::string_view) {}

bool PageIsShort(std::string_view, int32_t lineCount) {
  return static_cast<int16_t>(lineCount) < 21;
}

}  // namespace sortrun
