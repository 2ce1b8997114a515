#include "sortrun/sort_run.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"
#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/recovery.h"
#include "sortrun/rewrite.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"
#include "sortrun/title_sort.h"

namespace sortrun {

namespace {

// The confirmation screen, one entry per row; the first names the program
// and its version.
constexpr std::string_view kConfirmationRows[] = {
    "pagesort " PAGESORT_VERSION,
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

// Polls until a key is reported; answers it upper-cased. Redirected input
// that has run out ends the program as a normal end.
std::string WaitForAnswer(RunContext& run) {
  std::string answer;
  while (answer.empty()) {
    std::optional<std::string> key = run.console.PollKey();
    if (!key) run.ending.NormalEnd();
    answer = runtime::UpperCase(*key);
  }
  return answer;
}

// The run from the answer C to its closing message. `clearScreen`: the
// screen is cleared after the answer, and again before the abort message.
[[noreturn]] void RunAfterAnswer(RunContext& run, bool clearScreen) {
  // From the answer to the end no signal may stop the run between two file
  // operations; one that comes meanwhile ends the program after the run,
  // with a line that says what became of the files (the journal knows).
  platform::HoldSignals();

  if (clearScreen) run.console.ClearScreen();
  run.console.PrintLine("");
  // One run at a time in a directory, and no run on names it cannot tell
  // apart or on links; a run cut off before its end left a journal: its
  // files are put back (or finished) before this run looks at the pages.
  LockRunDirectory(run);
  RunJournal journal(run);
  RunDirectory here(run);
  const RecoveryPlan recovery = CheckInterruptedRun(run, here);
  if (recovery.present) {
    RecoverInterruptedRun(run, recovery, journal);
    here = RunDirectory(run);
  }
  PageTable table;
  LoadedPages loaded;
  LoadPages(run, here, table, loaded);
  run.console.PrintLine("");
  run.console.PrintText("Number of pages found:");
  run.console.PrintIntegerLine(static_cast<int16_t>(table.pageCount));

  if (table.pageCount >= 2) {
    run.console.PrintLine("");
    run.console.PrintLine("Sorting.    Please Wait !");
    run.console.PrintLine("");
    SortPagesByTitle(table);
    RunPlan plan = RewritePages(run, here, table, loaded, journal);
    DeleteBackups(run, plan, journal);
    journal.Done(PlanKind::kSort);
    run.console.PrintLine("");
    run.console.PrintLine("All page data files were successfully sorted.");
    run.ending.NormalEnd();
  }

  if (clearScreen) run.console.ClearScreen();
  RestoreBackups(run, here, loaded, journal);
  journal.Done(PlanKind::kRestore);
  run.console.PrintLine("");
  run.console.PrintLine("Only 1 page data file was found.   Program Abort !!");
  // The journal tells the ending what became of the files: the program ends
  // while it is there.
  run.ending.NormalEnd();
}

}  // namespace

void SortRun(runtime::Program& program) {
  RunObjects objects(program);
  RunContext& run = objects.run;
  run.console.ClearScreen();
  for (std::string_view row : kConfirmationRows) run.console.PrintLine(row);

  if (WaitForAnswer(run) != "C") {
    run.console.ClearScreen();
    return;
  }
  RunAfterAnswer(run, /*clearScreen=*/true);
}

void ConfirmedSortRun(runtime::Program& program) {
  RunObjects objects(program);
  RunAfterAnswer(objects.run, /*clearScreen=*/false);
}

}  // namespace sortrun
