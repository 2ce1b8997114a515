#include "sortrun/rewrite.h"

#include <string>

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_journal.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = 1;

// A page data file gets the usual mode; a password file is for its owner
// only. Both less the umask.
constexpr uint32_t kPageFileMode = 0666;
constexpr uint32_t kPasswordFileMode = 0600;

// Creates `name`, which must not exist, with `mode` and opens it on the
// channel. It is already in the journal, so that a failure from here on
// removes it.
void CreateAndOpen(const std::string& name, uint32_t mode) {
  int handle = -1;
  if (platform::Dos().CreateNew(name.c_str(), mode, &handle) != platform::kNoError) {
    // Nothing was created (or the name was taken meanwhile): not ours.
    JournalForget(name);
    runtime::FatalError(runtime::kPathFileAccessError);
  }
  textio::OpenCreatedFile(name, kChannel, handle);
}

void WritePasswordFile(const std::string& name, const std::string& password) {
  // A password file that is there already (one without a page) is replaced
  // and keeps its mode; it becomes this run's once it is open for writing,
  // so a failure to open it leaves it to the rollback untouched.
  if (PageFileExists(name)) {
    textio::OpenFile(name, kChannel, textio::WriteMode);
    JournalWrote(name);
  } else {
    JournalWrote(name);
    CreateAndOpen(name, kPasswordFileMode);
  }
  textio::SelectOutputChannel(kChannel);
  runtime::PrintLine(password);
  textio::CommitFile(kChannel);
  textio::CloseFile(kChannel);
}

void WritePageFile(const std::string& name, const std::array<std::string, kLinesPerPage>& lines) {
  // Every page loaded is under its backup names now: a page data file here
  // is one that this run did not move, and it is not overwritten.
  if (PageFileExists(name)) runtime::FatalError(runtime::kPathFileAccessError);
  JournalWrote(name);
  // The new file is open from its creation on: nothing to cut, no reopening.
  CreateAndOpen(name, kPageFileMode);
  for (const std::string& line : lines) {
    textio::SelectOutputChannel(kChannel);
    runtime::PrintLine(line);
  }
  textio::CommitFile(kChannel);
  textio::CloseFile(kChannel);
}

// Deletes `name`; answers false when it is still there (or cannot be told).
bool DeleteBackup(const std::string& name) {
  fileutil::FileDelete(name);
  int16_t error = fileutil::FileErrorNumber();
  if (error == 0 || error == runtime::kFileNotFound) return true;
  bool exists = fileutil::FileExists(name) != 0;
  return !exists && fileutil::FileErrorNumber() == 0;
}

void RenameBack(const std::string& from, const std::string& to) {
  fileutil::FileRename(from, to);
  if (fileutil::FileErrorNumber() != 0) runtime::FatalError(runtime::kPathFileAccessError);
  JournalMovedBack(from, to);
}

}  // namespace

void RewritePages(const PageTable& table) {
  for (int k = 1; k <= table.pageCount; ++k) {
    std::string t = PageNumberText(k);
    const std::string& password = table.password[k - 1];
    if (!password.empty()) {
      runtime::PrintLine("Re-Writing PAGE" + t + ".PAS file.");
      WritePasswordFile(PagePasswordName(k), password);
    }
    runtime::PrintLine("Re-Writing PAGE" + t + ".DAT file.");
    WritePageFile(PageDataName(k), table.lines[k - 1]);
  }
}

void CommitPageDirectory() {
  if (platform::Dos().CommitDirectory(PageDataName(1).c_str()) != platform::kNoError) {
    runtime::FatalError(runtime::kPathFileAccessError);
  }
}

void DeleteBackups(const LoadedPages& loaded) {
  bool allDeleted = true;
  for (const LoadedPage& page : loaded.pages) {
    allDeleted = DeleteBackup(PageBackupName(page.number)) && allDeleted;
    allDeleted = DeleteBackup(PasswordBackupName(page.number)) && allDeleted;
  }
  if (!allDeleted) runtime::FatalError(runtime::kPathFileAccessError);
}

void RestoreBackups(const LoadedPages& loaded) {
  for (const LoadedPage& page : loaded.pages) {
    if (page.passwordBackup) {
      RenameBack(PasswordBackupName(page.number), PagePasswordName(page.number));
    }
    RenameBack(PageBackupName(page.number), PageDataName(page.number));
  }
}

}  // namespace sortrun
