// The dry run: the run's own phases on a copy of the page files in memory,
// so that what it shows is what a run would do, and the directory is not
// changed, not even by a journal. The copy holds the names, and reads the
// bytes from the files where the phases read them.
#include "sortrun/dry_run.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/console_device.h"
#include "platform/memory_platform.h"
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

// The directory the program works in, as a path from the root.
std::string CurrentDirectory() {
  std::string path(PATH_MAX, '\0');
  if (getcwd(path.data(), path.size()) == nullptr) return ".";
  path.resize(std::strlen(path.c_str()));
  return path;
}

// The run's files of the menu directory (in any letter case, as they are
// spelt there), with their identity, owner and mode; their bytes stay in
// the files.
platform::DirectoryImage CopyRunFiles(RunContext& run) {
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be listed");
    run.ending.FatalError(ReportableFileError(run));
  }
  platform::DirectoryImage image;
  for (const std::string& name : names) {
    std::string spelling;
    if (!IsRunEntry(name, &spelling)) continue;
    platform::FileStatus status;
    if (!run.files.FileStatusOf(name, status)) {
      run.ending.NoteFailure(name, "cannot tell what the file is");
      run.ending.FatalError(ReportableFileError(run));
    }
    platform::FileImage file;
    file.name = name;
    file.mode = status.mode;
    file.inode = status.inode;
    file.modified = status.modified;
    file.owner = status.owner;
    file.group = status.group;
    if (status.type != platform::FileStatus::Type::kRegular) {
      // Not a file (a directory, say): the run finds it in the way.
      file.directory = true;
      image.push_back(file);
      continue;
    }
    // The copy reads a file's bytes from the file itself, as far as the
    // run's phases read them.
    file.backing = CurrentDirectory() + "/" + name;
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
// saves them: an LF and no CR in the first block of the data (up to the
// end-of-data mark). A run ends a line only at CR, so it reads all of such a
// page as one line and cannot load it. Looked at before the run's phases,
// which then stop on such a page.
std::vector<std::string> PagesWithLfLineEnds(platform::Platform& copy) {
  fileutil::FileRoutines files(copy);
  std::vector<std::string> names;
  std::string bytes;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    // The file the load reads: the page data file, else a backup without it.
    std::string name = PageDataName(n);
    if (files.FileReadStart(name, bytes, kLfLookedAt) < 0) {
      name = PageBackupName(n);
      if (files.FileReadStart(name, bytes, kLfLookedAt) < 0) continue;
    }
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
  RunObjects real(program.dos, program.console, program.ending);
  program.ending.FixFilesOutcome("nothing was changed (a dry run changes nothing)");
  // Names in two letter cases and links stop the dry run as they stop a run.
  RunDirectory{real.run};
  platform::MemoryPlatform copy(CopyRunFiles(real.run));
  // The copy's user is the real one, whose journal a recovery may act on.
  copy.SetUser(program.dos.CurrentUser());

  // The run's phases, on the copy and without their rows: its failures are
  // the copy's, and reported as the run would report them.
  copy.SetDeviceErrorHandler(&program.ending);
  program.ending.UsePlatform(copy);
  RunObjects onCopy(copy, program.console, program.ending);
  RunContext& run = onCopy.run;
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
  RunDirectory here(run);
  const bool interrupted = here.Entry(std::string(kJournalName)) != nullptr;
  if (RecoverInterruptedRun(run, here)) here = RunDirectory(run);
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
    if (!page.completed && HasLinesAfterThe21st(run, page.data.name)) {
      longPages.push_back(page.data.name);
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
}

}  // namespace sortrun
