// The dry run: the run's own phases on a copy of the page files in memory,
// so that what it shows is what a run would do, and the directory is not
// changed, not even by a journal.
#include "sortrun/dry_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/load_pages.h"
#include "sortrun/page_table.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"
#include "sortrun/title_sort.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

// Files of any size are copied whole: the run reads them whole, too.
constexpr size_t kLongestCopied = size_t{1} << 30;

// The run's files of the menu directory (in any letter case, as they are
// spelt there), with their bytes and whether they may be written.
platform::DirectoryImage CopyRunFiles(RunContext& run) {
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be listed");
    run.ending.FatalError(ReportableFileError(run));
  }
  platform::DirectoryImage image;
  for (const std::string& name : names) {
    std::string spelling = runtime::UpperCase(name);
    if (spelling != kJournalName && !IsRunFileName(spelling)) continue;
    platform::FileImage file;
    file.name = name;
    if (!PageFileExists(run, name)) {
      // Not a file (a directory, say): the run finds it in the way.
      file.directory = true;
      image.push_back(file);
      continue;
    }
    if (run.files.FileReadBytes(name, file.bytes, kLongestCopied) < 0) {
      run.ending.NoteFailure(name, "cannot be read");
      run.ending.FatalError(ReportableFileError(run));
    }
    bool readOnly = run.files.FileIsReadOnly(name);
    file.mode = readOnly ? 0444 : 0644;
    image.push_back(std::move(file));
  }
  return image;
}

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
// saves them: an LF and no CR before the end of the data. A run ends a line
// only at CR, so it reads all of such a page as one line and cannot load
// it. Looked at before the run's phases, which then stop on such a page.
std::vector<std::string> PagesWithLfLineEnds(platform::Platform& copy) {
  fileutil::FileRoutines files(copy);
  std::vector<std::string> names;
  std::string bytes;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    // The file the load reads: the page data file, else a backup without it.
    std::string name = PageDataName(n);
    if (files.FileReadBytes(name, bytes, kLongestCopied) < 0) {
      name = PageBackupName(n);
      if (files.FileReadBytes(name, bytes, kLongestCopied) < 0) continue;
    }
    std::string_view data = std::string_view(bytes).substr(0, bytes.find('\x1A'));
    if (data.find('\n') != data.npos && data.find('\r') == data.npos) names.push_back(name);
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
  RunObjects real(program.dos, program.console, program.ending);
  program.ending.FixFilesOutcome("nothing was changed (a dry run changes nothing)");
  platform::MemoryPlatform copy(CopyRunFiles(real.run));

  // The run's phases, on the copy and without their rows: its failures are
  // the copy's, and reported as the run would report them.
  copy.SetDeviceErrorHandler(&program.ending);
  program.ending.UsePlatform(copy);
  RunObjects onCopy(copy, program.console, program.ending);
  RunContext& run = onCopy.run;
  bool interrupted = PageFileExists(run, kJournalName);
  // A page the run cannot read for its line ends is told before the phases
  // stop on it.
  const char* const header = "Dry run: this is what pagesort would do. Nothing is changed.";
  std::vector<std::string> lfPages = PagesWithLfLineEnds(copy);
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
  LockRunDirectory(run);
  RefuseNamesInTwoCases(run);
  RecoverInterruptedRun(run);
  PageTable table;
  LoadedPages loaded;
  RunJournal journal(run);
  LoadPages(run, table, loaded, journal);
  const PageTable unsorted = table;
  if (table.pageCount >= 2) SortPagesByTitle(table);
  // Lines after the 21st of a page that the load read whole (a completed
  // short page has exactly 21).
  std::vector<std::string> longPages;
  for (const LoadedPage& page : loaded.pages) {
    if (page.repairCopy.empty() && HasLinesAfterThe21st(run, PageBackupName(page.number))) {
      longPages.push_back(PageDataName(page.number));
    }
  }
  program.console.SetScreenQuiet(false);
  program.ending.UsePlatform(program.dos);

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
  // Each page's place after the sort: the first position not taken yet whose
  // lines and password are the page's (equal pages keep their order).
  std::vector<bool> taken(static_cast<size_t>(table.pageCount), false);
  for (int from = 1; from <= unsorted.pageCount; ++from) {
    int to = from;
    if (table.pageCount >= 2) {
      for (int k = 1; k <= table.pageCount; ++k) {
        if (!taken[k - 1] && table.lines[k - 1] == unsorted.lines[from - 1] &&
            table.password[k - 1] == unsorted.password[from - 1]) {
          to = k;
          break;
        }
      }
    }
    taken[to - 1] = true;
    const LoadedPage& page = loaded.pages[from - 1];
    std::string row = Column(PageNumberText(page.number), 6);
    row += Column(table.pageCount >= 2 ? PageNumberText(to) : "-", 9);
    row += Column(unsorted.password[from - 1].empty() ? "no" : "yes", 10);
    row += Column(page.repairCopy.empty() ? "no" : "yes", 7);
    row += Shown(unsorted.lines[from - 1][0]);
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
}

}  // namespace sortrun
