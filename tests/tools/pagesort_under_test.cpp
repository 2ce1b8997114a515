// The product with the fault injector in front of the platform (written with
// the disk layer).
#include "runtime/program.h"
#include "sortrun/sort_run.h"

int main() { runtime::RunProgram(sortrun::SortRun); }
