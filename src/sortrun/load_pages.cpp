#include "sortrun/load_pages.h"

#include <string>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_journal.h"
#include "sortrun/sort_run.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = 1;
// The size of each read of the line count.
constexpr size_t kLineCountBuffer = 4096;

// Renames `from` to `to` and records the move when it happened.
bool MoveFile(const std::string& from, const std::string& to) {
  fileutil::FileRename(from, to);
  if (fileutil::FileErrorNumber() != 0) return false;
  JournalMoved(from, to);
  return true;
}

// Moves page `number`'s files to their backup names. Answers whether the
// page password file was moved. Stops with 75 when a file of the page is
// still under its page name afterwards, or when a file that this run did not
// move stands under a backup name: the load would otherwise read a stale
// file in the page's place.
bool MovePageToBackup(int number) {
  std::string data = PageDataName(number);
  std::string password = PagePasswordName(number);
  std::string backup = PageBackupName(number);
  std::string passwordBackup = PasswordBackupName(number);

  fileutil::FileDelete(passwordBackup);
  fileutil::FileDelete(backup);
  bool passwordMoved = MoveFile(password, passwordBackup);
  bool dataMoved = MoveFile(data, backup);

  if (!dataMoved) runtime::FatalError(runtime::kPathFileAccessError);
  if (!passwordMoved) {
    // Mostly the page has no password file; a failed move leaves it here.
    if (PageFileExists(password)) runtime::FatalError(runtime::kPathFileAccessError);
    // A password backup that could not be deleted is not this page's.
    if (PageFileExists(passwordBackup)) runtime::FatalError(runtime::kPathFileAccessError);
  }
  return passwordMoved;
}

// The first line of a password backup; a file without any line gives an
// empty password.
void ReadPassword(const std::string& name, std::string& password) {
  textio::OpenFile(name, kChannel, textio::ReadMode);
  if (textio::AtEndOfFile(kChannel) == 0) {
    textio::SelectInputChannel(kChannel);
    textio::ReadLine(password);
  }
  textio::CloseFile(kChannel);
}

void ReadPageLines(const std::string& name, std::array<std::string, kLinesPerPage>& lines) {
  textio::OpenFile(name, kChannel, textio::ReadMode);
  for (std::string& line : lines) {
    textio::SelectInputChannel(kChannel);
    textio::ReadLine(line);
  }
  textio::CloseFile(kChannel);
}

}  // namespace

bool PageFileExists(const std::string& name) {
  bool exists = fileutil::FileExists(name) != 0;
  if (fileutil::FileErrorNumber() != 0) runtime::FatalError(runtime::kPathFileAccessError);
  return exists;
}

int LoadPages(PageTable& table, LoadedPages& loaded) {
  int firstPageNumber = 0;
  // The line count reads each page in blocks of this buffer's length.
  std::string workBuffer(kLineCountBuffer, ' ');
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    std::string backup = PageBackupName(n);
    std::string passwordBackup = PasswordBackupName(n);

    LoadedPage page;
    page.number = n;
    if (PageFileExists(PageDataName(n))) {
      page.passwordBackup = MovePageToBackup(n);
    } else if (PageFileExists(backup)) {
      // A page backup without its page data file holds the only copy of a
      // page that a cut-off run moved: it is loaded as it stands, with the
      // password backup beside it, and nothing of this number is moved.
      page.recovered = true;
      page.passwordBackup = PageFileExists(passwordBackup);
    } else {
      continue;
    }

    runtime::PrintLine("Reading data from: PAGE" + PageNumberText(n) + ".DAT files.");
    int position = ++table.pageCount;
    if (position == 1) firstPageNumber = n;

    if (page.passwordBackup) ReadPassword(passwordBackup, table.password[position - 1]);

    int32_t lineCount = fileutil::FileLineCount(backup, workBuffer);
    if (PageIsShort(backup, lineCount)) RepairPageFile(backup);
    ReadPageLines(backup, table.lines[position - 1]);
    loaded.pages.push_back(page);
  }
  return firstPageNumber;
}

}  // namespace sortrun
