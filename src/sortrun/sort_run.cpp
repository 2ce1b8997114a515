#include "sortrun/sort_run.h"

namespace sortrun {

void SortRun() {}

}  // namespace sortrun
