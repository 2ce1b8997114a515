// The backup and load phase: moves every page found to its backup names
// and loads it into the next position of the PageTable.
#pragma once

#include <vector>

#include "sortrun/page_table.h"

namespace sortrun {

// One page that the load took into the table.
struct LoadedPage {
  int number = 0;               // its page number
  bool passwordBackup = false;  // its password backup is PPASSn.BAK
  bool recovered = false;       // found only as its page backup (left by a cut-off run)
};

// What the load did, for the clean-up and the restore: the pages loaded, in
// the order of their positions.
struct LoadedPages {
  std::vector<LoadedPage> pages;
};

// Tries every page number from 1 to 40: moves the page's files to their
// backup names, repairs a short page, and loads its 21 lines and password
// into the next position. Prints one row per page. Returns the page number
// of position 1 (0 when no page was found).
int LoadPages(PageTable& table, LoadedPages& loaded);

// FileExists for a name the run relies on: a test that fails (rather than
// answering "no such file") ends the run with 75, since the run cannot know
// what is there.
bool PageFileExists(const std::string& name);

}  // namespace sortrun
