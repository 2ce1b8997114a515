// Rewrite, clean-up and restore: what the run changes on disk, planned from
// what the load found and then made in one order that a crash at any
// instant leaves recoverable.
//
// A plan moves files aside (a page to its backup names, an old backup, a
// password file without page that is replaced) or to a name they keep (a
// page's name back, a copy of a user's own kept as PAGEn.OLD), takes over
// files where they stand, and creates files with known bytes. A page whose
// number and bytes would not change is left as it is. Making it: the journal
// with the plan, on the device; the moves, each of a file that still holds
// what the load read, on the device; every file written, then all of them
// and the directory on the device; the commit record; the files set aside
// and taken over removed; the journal removed.
#pragma once

#include <string>
#include <vector>

#include "sortrun/journal_format.h"
#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/run_context.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"

namespace sortrun {

// A file the plan writes, or leaves as it is.
struct PlannedFile {
  std::string name;
  std::vector<std::string> lines;  // each written with CR LF after it
  platform::Ownership ownership;
  std::string row;         // the screen row printed before it is written ("" for none)
  bool unchanged = false;  // the file there holds these bytes already: not written
};

// A file the plan moves or removes, as the run read it: it must still hold
// that when the run comes to it.
struct WatchedFile {
  std::string name;
  platform::FileStatus read;
  FileContent content;
};

// What the plan does to a file that is not a page it writes, in words for
// the dry run ("PAGE3.BAK", "a backup left by an earlier run: ...").
struct PlanNote {
  std::string name;
  std::string what;
};

struct RunPlan {
  JournalRecords records;  // the moves, adoptions and creations
  std::vector<PlannedFile> files;
  std::vector<WatchedFile> watched;
  std::vector<PlanNote> notes;
  bool empty() const {
    return records.moves.empty() && records.adopted.empty() && records.created.empty();
  }
};

// The sort path: position k becomes PAGEk.DAT, with PAGEk.PAS first when its
// password is not empty, unless the file there holds those bytes already;
// every other page loaded moves to its backup names, which go once the run
// is finished. An old backup beside a page goes too when its bytes are kept
// in a file the run leaves; otherwise it is kept as PAGEn.OLD (PPASSn.OLD).
// A page data file in the way of the rewrite (one the load did not take), a
// file under a name the run sets files aside under, or a file the run would
// have to remove that is read-only, stops the run before any change.
RunPlan SortedPlan(RunContext& run, const RunDirectory& here, const PageTable& table,
                   LoadedPages& loaded);

// The abort path (at most one page): the page keeps its names, completed
// when it was short; the old backups beside it go (or are kept, as above);
// a page found only as its backups gets its page names again.
RunPlan RestorePlan(RunContext& run, const RunDirectory& here, LoadedPages& loaded);

// The sort path, on disk: plans the rewrite (SortedPlan) and makes its
// changes up to the commit: the journal, the moves to the backup names,
// every file written (a row each) and on the device, the commit record.
// Answers the plan, whose backups DeleteBackups then removes.
RunPlan RewritePages(RunContext& run, const RunDirectory& here, const PageTable& table,
                     LoadedPages& loaded, RunJournal& journal);

// After the commit: removes every backup and file the plan set aside or took
// over, then the journal. One that stays ends the run with 75; the journal
// then stays too, and the next run finishes the removals. One that no
// longer holds what the run read (someone changed it meanwhile) is not
// removed: the run ends, its journal removed, with a line that names it.
void DeleteBackups(RunContext& run, const RunPlan& plan, RunJournal& journal);

// The abort path: plans the restore (RestorePlan) and makes it, removals
// and journal included; nothing at all when it has nothing to do.
void RestoreBackups(RunContext& run, const RunDirectory& here, LoadedPages& loaded,
                    RunJournal& journal);

}  // namespace sortrun
