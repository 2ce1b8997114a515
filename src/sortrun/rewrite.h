// Rewrite, clean-up and restore: gives the pages page names again, either as
// the sorted pages 1, 2, 3, ... or under the names they had before the run.
#pragma once

#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"

namespace sortrun {

// Writes position k to PAGEk.DAT, and first PAGEk.PAS when its password is
// not empty, printing one row per file. Each file is on the device before
// it is closed. A page data file already under a name about to be written
// (a page that the load did not see) ends the run with 75.
void RewritePages(const PageTable& table);

// Writes the directory's entries through to the device, so that the new
// page files are there for good before any backup goes.
void CommitPageDirectory();

// Deletes the page backup and the password backup of every page loaded.
// A backup that stays ends the run with 75 once the others are deleted.
void DeleteBackups(const LoadedPages& loaded);

// Gives the pages loaded (at most one on this path) their page names back:
// the password backup, when it is the page's, becomes PAGEn.PAS and the page
// backup PAGEn.DAT. A rename that fails ends the run with 75 (the rollback
// then puts back what it can).
void RestoreBackups(const LoadedPages& loaded);

}  // namespace sortrun
