// The load phase: reads every page found into the next position of the
// PageTable, completing a short page in memory. It changes nothing on
// disk: the moves to the backup names are the rewrite's, planned with what
// the load found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sortrun/journal_format.h"
#include "sortrun/page_table.h"
#include "sortrun/run_context.h"
#include "sortrun/run_files.h"

namespace sortrun {

// One file of a page as the load found it.
struct FoundFile {
  std::string name;             // as the run spells it; "" when there is none
  platform::FileStatus status;  // as the run listed it
  std::string readName;         // the name it is read by (see RunDirectory::ReadName)
  std::string spelling;         // its name as the directory spells it
  // What the run read of it, once it has (Know): its bytes as the journal
  // knows a file, and its status as they were read.
  std::optional<FileContent> content;
  platform::FileStatus read;
  bool present() const { return !name.empty(); }
};

// The file of the directory at `name` as the run found it; none (not
// present) when no regular file stands there.
FoundFile Found(const RunDirectory& here, const std::string& name);

// The content of `file`, read once, the first time it is asked for. Ends
// the run when the file cannot be read or is not the file that was listed.
const FileContent& Know(RunContext& run, FoundFile& file);

// One page that the load took into the table.
struct LoadedPage {
  int number = 0;                        // its page number
  bool recovered = false;                // found only as its backups (left by a cut-off run)
  FoundFile data;                        // PAGEn.DAT, or PAGEn.BAK for a recovered page
  FoundFile password;                    // PAGEn.PAS, or PPASSn.BAK for a recovered page
  FoundFile oldBackup;                   // a PAGEn.BAK beside PAGEn.DAT, from an earlier run
  FoundFile oldPasswordBackup;           // a PPASSn.BAK beside it
  std::optional<std::string> completed;  // the bytes of a page that was completed
};

// What the load found, in the order of the positions.
struct LoadedPages {
  std::vector<LoadedPage> pages;
};

// Whether page bytes end their lines in LF alone, as a Linux editor saves
// them: up to the end-of-data mark, they hold an LF and no CR.
bool LineFeedsOnly(std::string_view bytes);

// Tries every page number from 1 to 40 as `here` shows the directory: reads
// the password and the 21 lines of every page found into the next position
// (a short page completed first), printing one row per page. Changes nothing.
// A page or password file whose first line is nothing but zero bytes (what
// a power cut leaves of a file whose data never reached the disk) is damage,
// not a blank page: it stops the run.
void LoadPages(RunContext& run, const RunDirectory& here, PageTable& table, LoadedPages& loaded);

}  // namespace sortrun
