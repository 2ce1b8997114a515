#include "sortrun/load_pages.h"

#include <string>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/page_repair.h"
#include "sortrun/run_files.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = kPageChannel;
// The size of each read of the line count.
constexpr size_t kLineCountBuffer = 4096;

// A page as the load finds it before it changes anything.
struct FoundPage {
  int number = 0;
  bool recovered = false;          // only its page backup is there
  bool hasPassword = false;        // PAGEn.PAS (PPASSn.BAK for a recovered page)
  bool oldBackup = false;          // a PAGEn.BAK beside PAGEn.DAT, from an earlier run
  bool oldPasswordBackup = false;  // a PPASSn.BAK beside it
};

// Every page number's files as they stand: the plan of the load.
std::vector<FoundPage> FindPages(RunContext& run) {
  std::vector<FoundPage> found;
  const DirectoryNames here(run);
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    if (here.Exists(PageDataName(n))) {
      found.push_back({n, false, here.Exists(PagePasswordName(n)), here.Exists(PageBackupName(n)),
                       here.Exists(PasswordBackupName(n))});
    } else if (here.Exists(PageBackupName(n))) {
      // A page backup without its page data file holds the only copy of a
      // page that a cut-off run moved: it is loaded as it stands, with the
      // password backup beside it, and nothing of this number is moved.
      found.push_back({n, true, here.Exists(PasswordBackupName(n)), false, false});
    }
  }
  return found;
}

// Renames `from` to `to`; a move that does not happen ends the run with 75
// (the load would otherwise read a stale file in the page's place).
void MoveFile(RunContext& run, const std::string& from, const std::string& to) {
  run.files.FileRename(from, to);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(from, "cannot be moved to " + to);
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
}

// Moves an old backup under this page's number out of the way, to the name
// under which the run keeps it until it ends (a rollback gives it back; a
// run that completes removes it, as the load used to at once). One that may
// not be deleted stops the run, as it always did.
void SetOldBackupAside(RunContext& run, const std::string& name, const std::string& aside) {
  if (run.files.FileIsReadOnly(name) || run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(name, "an old backup under this page's number cannot be removed");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  MoveFile(run, name, aside);
}

// Moves page `number`'s files to their backup names, after the backups of
// an earlier run under this number are set aside.
void MovePageToBackup(RunContext& run, const FoundPage& page) {
  int n = page.number;
  if (page.oldPasswordBackup)
    SetOldBackupAside(run, PasswordBackupName(n), OldPasswordBackupName(n));
  if (page.oldBackup) SetOldBackupAside(run, PageBackupName(n), OldBackupName(n));
  if (page.hasPassword) MoveFile(run, PagePasswordName(n), PasswordBackupName(n));
  MoveFile(run, PageDataName(n), PageBackupName(n));
  // A password backup that could not be deleted is not this page's.
  if (!page.hasPassword && PageFileExists(run, PasswordBackupName(n))) {
    run.ending.NoteFailure(PasswordBackupName(n), "an old password backup cannot be removed");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
}

// The first line of a password backup; a file without any line gives an
// empty password.
void ReadPassword(RunContext& run, const std::string& name, std::string& password) {
  run.channels.OpenFile(name, kChannel, textio::ReadMode);
  if (run.channels.AtEndOfFile(kChannel) == 0) {
    run.channels.ReadLineFrom(kChannel, password);
  }
  run.channels.CloseFile(kChannel);
}

void ReadPageLines(RunContext& run, const std::string& name,
                   std::array<std::string, kLinesPerPage>& lines) {
  run.channels.OpenFile(name, kChannel, textio::ReadMode);
  for (std::string& line : lines) {
    run.channels.ReadLineFrom(kChannel, line);
  }
  run.channels.CloseFile(kChannel);
}

}  // namespace

void LoadPages(RunContext& run, PageTable& table, LoadedPages& loaded, RunJournal& journal) {
  std::vector<FoundPage> found = FindPages(run);
  if (found.empty()) return;

  // One record with every move of the load, on the device before the first.
  std::vector<Move> moves;
  std::vector<std::string> adopted;
  for (const FoundPage& page : found) {
    int n = page.number;
    if (page.recovered) {
      adopted.push_back(PageBackupName(n));
      if (page.hasPassword) adopted.push_back(PasswordBackupName(n));
      continue;
    }
    if (page.oldPasswordBackup) {
      moves.push_back({PasswordBackupName(n), OldPasswordBackupName(n)});
    }
    if (page.oldBackup) moves.push_back({PageBackupName(n), OldBackupName(n)});
    if (page.hasPassword) moves.push_back({PagePasswordName(n), PasswordBackupName(n)});
    moves.push_back({PageDataName(n), PageBackupName(n)});
  }
  journal.BeginLoad(moves, adopted);

  // The line count reads each page in blocks of this buffer's length.
  std::string workBuffer(kLineCountBuffer, ' ');
  for (const FoundPage& foundPage : found) {
    int n = foundPage.number;
    std::string backup = PageBackupName(n);
    // A failure with this page is told by the page's own name.
    run.ending.SetFailureSubject(PageDataName(n));
    if (!foundPage.recovered) MovePageToBackup(run, foundPage);

    LoadedPage page;
    page.number = n;
    page.recovered = foundPage.recovered;
    page.passwordBackup = foundPage.hasPassword;

    run.console.PrintLine("Reading data from: PAGE" + PageNumberText(n) + ".DAT files.");
    int position = ++table.pageCount;

    if (page.passwordBackup) ReadPassword(run, PasswordBackupName(n), table.password[position - 1]);

    // A short page is completed into a copy beside the backup, which keeps
    // the page's own bytes until the run ends; the page is read from the
    // copy.
    std::string source = backup;
    int32_t lineCount = run.files.FileLineCount(backup, workBuffer);
    if (PageIsShort(run, backup, lineCount) &&
        RepairPageFile(run, backup, RepairCopyName(n), journal)) {
      page.repairCopy = RepairCopyName(n);
      source = page.repairCopy;
    }
    ReadPageLines(run, source, table.lines[position - 1]);
    loaded.pages.push_back(page);
  }
  run.ending.SetFailureSubject("");
}

}  // namespace sortrun
