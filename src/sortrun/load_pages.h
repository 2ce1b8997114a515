// The backup and load phase: moves every page found to its backup names
// and loads it into the next position of the PageTable.
#pragma once

#include <string>
#include <vector>

#include "sortrun/page_table.h"
#include "sortrun/run_context.h"
#include "sortrun/run_journal.h"

namespace sortrun {

// One page that the load took into the table.
struct LoadedPage {
  int number = 0;               // its page number
  bool passwordBackup = false;  // its password backup is PPASSn.BAK
  bool recovered = false;       // found only as its page backup (left by a cut-off run)
  std::string repairCopy;       // the completed copy of a short page, or ""
};

// What the load did, for the clean-up and the restore: the pages loaded, in
// the order of their positions.
struct LoadedPages {
  std::vector<LoadedPage> pages;
};

// Tries every page number from 1 to 40: moves the page's files to their
// backup names, repairs a short page, and loads its 21 lines and password
// into the next position. Prints one row per page. `loaded` tells the
// restore which page numbers the positions came from. Every move is in the
// journal before it is made: the journal begins here when there is a page.
void LoadPages(RunContext& run, PageTable& table, LoadedPages& loaded, RunJournal& journal);

}  // namespace sortrun
