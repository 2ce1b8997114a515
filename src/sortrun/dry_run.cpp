#include "sortrun/dry_run.h"

#include "runtime/console.h"

namespace sortrun {

void DryRun() {
  runtime::PrintLine("dry run");
}

}  // namespace sortrun
