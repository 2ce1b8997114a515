// pagesort: sorts the pages of a menu directory by their titles.
#include "runtime/program.h"
#include "sortrun/sort_run.h"

int main() {
  runtime::RunProgram(sortrun::SortRun);
}
