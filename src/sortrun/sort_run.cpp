#include "sortrun/sort_run.h"

#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"
#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/rewrite.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"
#include "sortrun/title_sort.h"

namespace sortrun {

namespace {

// The confirmation screen, one entry per row.
constexpr std::string_view kConfirmationRows[] = {
    "pagesort 1.0",
    "",
    "Page Title/Folder sorting utility for dravelin VEXA/ZOLT",
    "",
    "Sorts the pages of the menu in this directory by their titles.",
    "",
    "CAUTION !!   I strongly suggest that you make a backup copy of",
    "             all your page  data files  before continuing with",
    "             this page sorting  application.  A power spike or",
    "             surge, while this  application  is in use,  could",
    "             cause un-readable or corrupt page data files.",
    "",
    "             The following two commands entered at the DOS prompt",
    "             from  the dravelin  directory will  copy all of your",
    "             page data  and page password  files to a floppy disk",
    "             on drive A:",
    "",
    "             COPY PAGE?.DAT A:  <enter>",
    "",
    "             COPY PAGE?.PAS A:  <enter>",
    "",
    "             (C)ontinue With Sort or <ANY-KEY> Return to DOS.",
};

// Polls until a key is reported; answers it upper-cased.
std::string WaitForAnswer() {
  std::string answer;
  while (answer.empty()) answer = runtime::UpperCase(runtime::PollKey());
  return answer;
}

}  // namespace

void SortRun() {
  PageTable table;
  runtime::ClearScreen();
  for (std::string_view row : kConfirmationRows) runtime::PrintLine(row);

  if (WaitForAnswer() != "C") {
    runtime::ClearScreen();
    return;
  }
  // From the answer to the end no signal may stop the run between two file
  // operations.
  platform::HoldSignals();

  runtime::ClearScreen();
  runtime::PrintLine("");
  // One run at a time in a directory, and no run on names it cannot tell
  // apart; a run cut off before its end left a journal: its files are put
  // back (or finished) before this run looks at the pages.
  LockRunDirectory();
  RefuseNamesInTwoCases();
  RecoverInterruptedRun();
  RunJournal journal;
  LoadedPages loaded;
  LoadPages(table, loaded, journal);
  runtime::PrintLine("");
  runtime::PrintText("Number of pages found:");
  runtime::PrintIntegerLine(static_cast<int16_t>(table.pageCount));

  if (table.pageCount >= 2) {
    runtime::PrintLine("");
    runtime::PrintLine("Sorting.    Please Wait !");
    runtime::PrintLine("");
    SortPagesByTitle(table);
    RewritePages(table, journal);
    // The new pages are on the device: from here the backups go and the
    // run can no longer be undone.
    journal.RecordCommit();
    runtime::SetFilesOutcome("the pages are sorted; run pagesort again to finish");
    DeleteBackups(journal);
    runtime::PrintLine("");
    runtime::PrintLine("All page data files were successfully sorted.");
    return;
  }

  runtime::ClearScreen();
  RestoreBackups(loaded, journal);
  runtime::PrintLine("");
  runtime::PrintLine("Only 1 page data file was found.   Program Abort !!");
}

}  // namespace sortrun
