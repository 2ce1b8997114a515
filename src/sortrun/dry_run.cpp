// The dry run and the check: the run's own checks and planning on the menu
// directory itself, reading only, so that what they tell is what a run
// would do, and the directory is not changed, not even by a journal. After
// a crash they tell what the recovery would do and look at the directory
// as it would leave it.
#include "sortrun/dry_run.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/console_device.h"
#include "platform/platform.h"
#include "platform/screen_text.h"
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

// How much of a page the looks at its bytes take.
constexpr size_t kLookedAt = 4096;

// The exit status of a check that finds a run would change something.
constexpr int kWouldChange = 1;

// What a dry run's or a check's failure line says of the files: where the
// run would stop, and that this program changed nothing. `what` is "dry run"
// or "check".
class NothingChanged final : public runtime::FilesOutcome {
 public:
  explicit NothingChanged(std::string what) : what_(std::move(what)) {}
  // What to tell before the report of a stop, while it is set.
  void BeforeStop(std::function<void()> tell) { beforeStop_ = std::move(tell); }
  std::string AfterFailure() override {
    if (beforeStop_) std::exchange(beforeStop_, nullptr)();
    return AtEnd();
  }
  std::string AtEnd() override {
    return "a run would stop here, before any change (a " + what_ + " changes nothing)";
  }

 private:
  std::string what_;
  std::function<void()> beforeStop_;
};

// What a run would do, as the checks and the planning found it.
struct Foreseen {
  RecoveryPlan recovery;
  PageTable table;
  LoadedPages loaded;
  RunPlan plan;
  std::vector<std::string> lfPages;    // lines that end in LF alone
  std::vector<std::string> longPages;  // lines after the 21st, which go
  std::vector<std::string> zeroPages;  // zero bytes inside lines, which go
  bool Changes() const { return recovery.present || !plan.empty(); }
};

// The pages of the directory whose lines end in LF alone, as a Linux editor
// saves them: an LF and no CR in the first block of the data (up to the
// end-of-data mark). A run ends a line only at CR, so it reads all of such a
// page as one line and cannot load it. Looked at before the run's phases,
// which then stop on such a page. The pages that hold zero bytes in that
// block go to `zeroPages`.
std::vector<std::string> PagesWithLfLineEnds(fileutil::FileRoutines& files,
                                             const RunDirectory& here,
                                             std::vector<std::string>& zeroPages) {
  std::vector<std::string> names;
  std::string bytes;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    // The file the load reads: the page data file, else a backup without it.
    std::string name = PageDataName(n);
    if (!here.Exists(name)) name = PageBackupName(n);
    if (!here.Exists(name)) continue;
    if (files.FileReadStart(here.ReadName(name), bytes, kLookedAt) < 0) continue;
    if (LineFeedsOnly(bytes)) names.push_back(name);
    const std::string_view data = std::string_view(bytes).substr(0, bytes.find('\x1A'));
    if (data.find('\0') != std::string_view::npos) zeroPages.push_back(name);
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

// A recovery's first change would be refused when the user may not change
// the directory: the same stop, with the same line, as the run would meet.
// (The plan's own checks stop a run that could not make its journal.)
void RefuseWhereTheRecoveryCouldNotChange(RunContext& run, const RecoveryPlan& recovery) {
  if (!recovery.present || run.files.FileMayChange(".")) return;
  if (!recovery.remove.empty())
    StopAfterFileError(run, recovery.remove.front(), "cannot be removed");
  if (!recovery.moveBack.empty()) {
    const Move& move = recovery.moveBack.front();
    StopAfterFileError(run, move.to, "cannot be given back its name " + Shown(run, move.from));
  }
  StopAfterFileError(run, std::string(kJournalName), "cannot be removed");
}

// A recovery the run would refuse: the way back by hand for this directory,
// before the report of the refusal.
void TellByHand(runtime::Console& console, RunContext& run, const RunDirectory& found) {
  const std::vector<std::string> commands = CommandsByHand(run, found);
  console.SetScreenQuiet(false);
  console.PrintLine(Shown(run, kJournalName) +
                    " is the journal of an interrupted run that a run would not put right (the "
                    "line on standard error says why).");
  if (commands.empty()) {
    console.PrintLine(
        "It cannot be read as a journal of this pagesort: see pagesort(1) on "
        "putting the files back by hand.");
  } else {
    console.PrintLine(
        "These commands put its files back by hand, and remove no file whose bytes "
        "are not elsewhere; keep a copy of the directory first (cp -a):");
    for (const std::string& command : commands) console.PrintLine("  " + command);
  }
  console.PrintLine("");
}

// The run's checks and planning, reading only. Its refusals end the
// program as the run's do, with the run's status and line. `outcome` is
// what a stop says of the files; it lasts until the program ends. With
// `byHand`, a recovery the run would refuse is told with its way back by
// hand.
Foreseen Foresee(runtime::Program& program, RunContext& run, NothingChanged& outcome, bool byHand) {
  program.ending.SetFilesOutcome(&outcome);
  Foreseen seen;
  // The rows of the run's phases are not shown.
  program.console.SetScreenQuiet(true);
  LockRunDirectory(run);
  RunDirectory found(run);
  if (byHand) outcome.BeforeStop([&] { TellByHand(program.console, run, found); });
  seen.recovery = CheckInterruptedRun(run, found);
  outcome.BeforeStop(nullptr);
  RefuseWhereTheRecoveryCouldNotChange(run, seen.recovery);
  // After a crash the run first recovers: the pages are those the recovery
  // leaves.
  const RunDirectory here = found.After(seen.recovery.remove, seen.recovery.moveBack);
  seen.lfPages = PagesWithLfLineEnds(run.files, here, seen.zeroPages);
  if (!seen.lfPages.empty()) return seen;  // the load stops on them; told first
  LoadPages(run, here, seen.table, seen.loaded);
  if (seen.table.pageCount >= 2) {
    SortPagesByTitle(seen.table);
    seen.plan = SortedPlan(run, here, seen.table, seen.loaded);
  } else {
    seen.plan = RestorePlan(run, here, seen.loaded);
  }
  // Lines after the 21st of a page that the load read whole (a completed
  // short page has exactly 21).
  for (const LoadedPage& page : seen.loaded.pages) {
    if (!page.completed && HasLinesAfterThe21st(run, page.data.readName)) {
      seen.longPages.push_back(page.data.name);
    }
  }
  return seen;
}

// The load that Foresee leaves out when a page's lines end in LF alone: it
// stops there as the run's does, with the run's report, line and status.
void StopAsTheLoadWould(RunContext& run, const Foreseen& seen) {
  LoadedPages loaded;
  PageTable table;
  const RunDirectory found(run);
  LoadPages(run, found.After(seen.recovery.remove, seen.recovery.moveBack), table, loaded);
}

// Where the sort put the page the load found at position `from`.
int PlacedAt(const PageTable& table, int from) {
  for (int k = 1; k <= table.pageCount; ++k) {
    if (table.loadedAs[k - 1] == from) return k;
  }
  return from;
}

// A title as a row can show it: control bytes become '?'; on a terminal,
// the PC's characters as the locale shows them.
std::string Shown(std::string_view title) {
  std::string text(title);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return platform::ScreenText(text);
}

std::string Column(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void TellLfPages(runtime::Console& console, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    console.PrintLine(name +
                      ": its lines end in LF alone, as a Linux editor saves them, not CR LF.");
#ifdef _WIN32
    console.PrintLine("  A run would read it as one line. Save it again with CR LF line ends.");
#else
    console.PrintLine("  A run would read it as one line. To convert it: sed -i 's/$/\\r/' " +
                      name);
#endif
  }
  console.PrintLine("");
}

// What the recovery would do, as the commands that do the same by hand.
void TellRecovery(runtime::Console& console, RunContext& run, const RecoveryPlan& recovery) {
  console.PrintLine(recovery.finished
                        ? "PAGESORT.JNL is the journal of an interrupted run that had written the "
                          "sorted pages: a run would first finish it, as these commands do:"
                        : "PAGESORT.JNL is the journal of an interrupted run: a run would first "
                          "put its files back, as these commands do:");
  for (const std::string& name : recovery.remove) {
    console.PrintLine("  rm " + CommandNames(run, {name}));
  }
  for (const Move& move : recovery.moveBack) {
    console.PrintLine("  mv " + CommandNames(run, {move.to}) + " " +
                      CommandNames(run, {move.from}));
  }
  console.PrintLine("  rm " + CommandNames(run, {std::string(kJournalName)}));
  console.PrintLine("and then sort the pages below.");
  console.PrintLine("");
}

// The rows of the plan: one per page found, where it goes.
void TellPages(runtime::Console& console, const Foreseen& seen) {
  const PageTable& table = seen.table;
  console.PrintLine("Page  Becomes  Password  Short  Title");
  for (int from = 1; from <= table.pageCount; ++from) {
    const int to = PlacedAt(table, from);
    const LoadedPage& page = seen.loaded.pages[from - 1];
    std::string row = Column(PageNumberText(page.number), 6);
    row += Column(table.pageCount >= 2 ? PageNumberText(to) : "-", 9);
    row += Column(table.password[to - 1].empty() ? "no" : "yes", 10);
    row += Column(page.completed ? "yes" : "no", 7);
    row += Shown(table.lines[to - 1][0]);
    console.PrintLine(row);
  }
  console.PrintLine("");
}

// Every file the run would remove, take over or leave that is not a page
// it rewrites, and what becomes of it.
void TellFiles(runtime::Console& console, const Foreseen& seen) {
  std::vector<std::string> lines;
  for (const PlanNote& note : seen.plan.notes) lines.push_back(note.name + ": " + note.what + ".");
  const PageTable& table = seen.table;
  for (int from = 1; from <= table.pageCount; ++from) {
    const LoadedPage& page = seen.loaded.pages[from - 1];
    const int to = PlacedAt(table, from);
    if (page.completed && table.pageCount >= 2) {
      lines.push_back(page.data.name + ": a short page: it would be completed to 20 entries.");
    }
    // A page written anew takes the run's spelling of its name.
    const bool sorting = table.pageCount >= 2;
    for (const FoundFile* file : {&page.data, &page.password}) {
      if (!file->present() || file->spelling == file->name) continue;
      std::string becomes = file == &page.data ? PageDataName(sorting ? to : page.number)
                                               : PagePasswordName(sorting ? to : page.number);
      bool left = !sorting && !page.completed;
      for (const PlannedFile& planned : seen.plan.files) {
        left = left || (planned.unchanged && planned.name == becomes);
      }
      if (left) continue;
      lines.push_back(file->spelling + ": its name is not in capitals: a run would write it as " +
                      becomes + ".");
    }
  }
  for (const std::string& name : seen.zeroPages) {
    lines.push_back(name + " holds zero bytes inside its lines: a run drops them as it reads it.");
  }
  for (const std::string& name : seen.longPages) {
    lines.push_back(name + " has more than 21 lines: the lines after the 21st would be dropped.");
  }
  if (lines.empty()) return;
  for (const std::string& line : lines) console.PrintLine(line);
  console.PrintLine("");
}

}  // namespace

void DryRun(runtime::Program& program) {
  RunObjects objects(program);
  RunContext& run = objects.run;
  NothingChanged outcome("dry run");
  const Foreseen seen = Foresee(program, run, outcome, /*byHand=*/true);
  program.console.SetScreenQuiet(false);

  program.console.PrintLine("Dry run: this is what pagesort would do. Nothing is changed.");
  program.console.PrintLine("");
  if (!seen.lfPages.empty()) {
    TellLfPages(program.console, seen.lfPages);
    // The run stops on such a page: the dry run shows its report.
    program.console.SetScreenQuiet(true);
    StopAsTheLoadWould(run, seen);
  }
  if (seen.recovery.present) TellRecovery(program.console, run, seen.recovery);
  TellPages(program.console, seen);
  TellFiles(program.console, seen);
  program.console.PrintText("Number of pages found:");
  program.console.PrintIntegerLine(static_cast<int16_t>(seen.table.pageCount));
  if (!seen.Changes()) {
    program.console.PrintLine("A run would change nothing: the pages are sorted and complete.");
  } else if (seen.table.pageCount < 2) {
    program.console.PrintLine(
        "With fewer than two pages nothing would be sorted: the page keeps its names, and the "
        "files above would be handled as said.");
  }
  // The plan is the dry run's whole result: one that could not be shown is
  // a failure.
  if (int error = platform::ScreenWriteError()) program.ending.OutputFailed(error);
  program.ending.NormalEnd();
}

void Check(runtime::Program& program) {
  RunObjects objects(program);
  NothingChanged outcome("check");
  const Foreseen seen = Foresee(program, objects.run, outcome, /*byHand=*/false);
  // A page the run could not load ends it: the same stop as the run's.
  if (!seen.lfPages.empty()) StopAsTheLoadWould(objects.run, seen);
  if (seen.Changes()) program.ending.EndWithStatus(kWouldChange);
  program.ending.NormalEnd();
}

}  // namespace sortrun
