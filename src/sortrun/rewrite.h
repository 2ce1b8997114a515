// Rewrite, clean-up and restore: gives the pages page names again, either as
// the sorted pages 1, 2, 3, ... or under the names they had before the run.
#pragma once

#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/run_context.h"
#include "sortrun/run_journal.h"

namespace sortrun {

// Writes position k to PAGEk.DAT, and first PAGEk.PAS when its password is
// not empty, printing one row per file; then every file written and the
// directory are on the device. A page data file already under a name about
// to be written (a page that the load did not see) ends the run with 75. A
// password file without page that is overwritten is copied aside first.
// The files are in the journal before the first is written.
void RewritePages(RunContext& run, const PageTable& table, RunJournal& journal);

// After the commit: deletes the backups and copies of the run, then the
// journal. A file that stays ends the run with 75; the journal then stays
// too, and the next run finishes the deletions.
void DeleteBackups(RunContext& run, RunJournal& journal);

// Gives the pages loaded (at most one on this path) their page names back:
// the password backup, when it is the page's, becomes PAGEn.PAS and the page
// backup PAGEn.DAT; a completed copy of a short page takes the page data
// file's place. A rename that fails ends the run with 75 (the rollback then
// puts back what it can). The journal goes last.
void RestoreBackups(RunContext& run, const LoadedPages& loaded, RunJournal& journal);

}  // namespace sortrun
