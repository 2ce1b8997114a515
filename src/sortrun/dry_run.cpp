// The dry run: the run's own checks and planning on the menu directory
// itself, reading only, so that what it shows is what a run would do, and
// the directory is not changed, not even by a journal. After a crash it
// looks at the directory as the recovery would leave it.
#include "sortrun/dry_run.h"

#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/console_device.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/recovery.h"
#include "sortrun/rewrite.h"
#include "sortrun/run_files.h"
#include "sortrun/run_names.h"
#include "sortrun/title_sort.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

// How much of a page the look for its line ends takes.
constexpr size_t kLfLookedAt = 4096;

// What a dry run's failure line says of the files.
class NothingChanged final : public runtime::FilesOutcome {
 public:
  std::string AfterFailure() override { return AtEnd(); }
  std::string AtEnd() override { return "nothing was changed (a dry run changes nothing)"; }
};

// A title as a row can show it: control bytes become '?'.
std::string Shown(std::string_view title) {
  std::string text(title);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::string Column(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The pages of the directory whose lines end in LF alone, as a Linux editor
// saves them: an LF and no CR in the first block of the data (up to the
// end-of-data mark). A run ends a line only at CR, so it reads all of such a
// page as one line and cannot load it. Looked at before the run's phases,
// which then stop on such a page.
std::vector<std::string> PagesWithLfLineEnds(fileutil::FileRoutines& files,
                                             const RunDirectory& here) {
  std::vector<std::string> names;
  std::string bytes;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    // The file the load reads: the page data file, else a backup without it.
    std::string name = PageDataName(n);
    if (!here.Exists(name)) name = PageBackupName(n);
    if (!here.Exists(name)) continue;
    if (files.FileReadStart(here.ReadName(name), bytes, kLfLookedAt) < 0) continue;
    if (LineFeedsOnly(bytes)) names.push_back(name);
  }
  return names;
}

// Whether the page file `name`, which the load read 21 lines from, has more:
// the lines after the 21st, which the run drops.
bool HasLinesAfterThe21st(RunContext& run, const std::string& name) {
  run.channels.OpenFile(name, kPageChannel, textio::ReadMode);
  std::string line;
  for (int i = 0; i < kLinesPerPage; ++i) run.channels.ReadLineFrom(kPageChannel, line);
  bool more = run.channels.AtEndOfFile(kPageChannel) == 0;
  run.channels.CloseFile(kPageChannel);
  return more;
}

}  // namespace

void DryRun(runtime::Program& program) {
  RunObjects objects(program);
  RunContext& run = objects.run;
  static NothingChanged outcome;
  program.ending.SetFilesOutcome(&outcome);
  // The run's own refusals, as the run would meet them: the lock, names in
  // two letter cases and links, a journal recovery would not act on. The
  // rows of the run's phases are not shown.
  const char* const header = "Dry run: this is what pagesort would do. Nothing is changed.";
  program.console.SetScreenQuiet(true);
  LockRunDirectory(run);
  RunDirectory found(run);
  const RecoveryPlan recovery = CheckInterruptedRun(run, found);
  // After a crash the run first recovers: the pages are those the recovery
  // leaves.
  const RunDirectory here = found.After(recovery.remove, recovery.moveBack);
  program.console.SetScreenQuiet(false);
  // A page the run cannot read for its line ends is told before the phases
  // stop on it.
  std::vector<std::string> lfPages = PagesWithLfLineEnds(run.files, here);
  if (!lfPages.empty()) {
    program.console.PrintLine(header);
    program.console.PrintLine("");
    for (const std::string& name : lfPages) {
      program.console.PrintLine(
          name + ": its lines end in LF alone, as a Linux editor saves them, not CR LF.");
      program.console.PrintLine(
          "  A run would read it as one line. To convert it: sed -i 's/$/\\r/' " + name);
    }
    program.console.PrintLine("");
  }
  program.console.SetScreenQuiet(true);
  const bool interrupted = recovery.present;
  PageTable table;
  LoadedPages loaded;
  LoadPages(run, here, table, loaded);
  if (table.pageCount >= 2) {
    SortPagesByTitle(table);
    SortedPlan(run, here, table, loaded);
  } else {
    RestorePlan(run, here, loaded);
  }
  // Lines after the 21st of a page that the load read whole (a completed
  // short page has exactly 21).
  std::vector<std::string> longPages;
  for (const LoadedPage& page : loaded.pages) {
    if (!page.completed && HasLinesAfterThe21st(run, page.data.readName)) {
      longPages.push_back(page.data.name);
    }
  }
  program.console.SetScreenQuiet(false);

  if (lfPages.empty()) {
    program.console.PrintLine(header);
    program.console.PrintLine("");
  }
  if (interrupted) {
    program.console.PrintLine(
        "PAGESORT.JNL is the journal of an interrupted run: its files would be put");
    program.console.PrintLine("back (or finished) first, and then the pages below sorted.");
    program.console.PrintLine("");
  }
  program.console.PrintLine("Page  Becomes  Password  Short  Title");
  for (int from = 1; from <= table.pageCount; ++from) {
    // Where the sort put the page the load found at position `from`.
    int to = from;
    for (int k = 1; k <= table.pageCount; ++k) {
      if (table.loadedAs[k - 1] == from) to = k;
    }
    const LoadedPage& page = loaded.pages[from - 1];
    std::string row = Column(PageNumberText(page.number), 6);
    row += Column(table.pageCount >= 2 ? PageNumberText(to) : "-", 9);
    row += Column(table.password[to - 1].empty() ? "no" : "yes", 10);
    row += Column(page.completed ? "yes" : "no", 7);
    row += Shown(table.lines[to - 1][0]);
    program.console.PrintLine(row);
  }
  program.console.PrintLine("");
  if (!longPages.empty()) {
    for (const std::string& name : longPages) {
      program.console.PrintLine(
          name + " has more than 21 lines: the lines after the 21st would be dropped.");
    }
    program.console.PrintLine("");
  }
  program.console.PrintText("Number of pages found:");
  program.console.PrintIntegerLine(static_cast<int16_t>(table.pageCount));
  if (table.pageCount < 2) {
    program.console.PrintLine(
        "With fewer than two pages the run would put every file back and stop.");
  }
  // The plan is the dry run's whole result: one that could not be shown is
  // a failure.
  if (int error = platform::ScreenWriteError()) program.ending.OutputFailed(error);
  program.ending.NormalEnd();
}

}  // namespace sortrun
