#include "sortrun/run_files.h"

#include <set>
#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "runtime/message_catalogue.h"
#include "sortrun/run_journal.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {
// What the quiet routines record when another process holds the lock.
constexpr int16_t kLockedElsewhere = 85;
}  // namespace

bool PageFileExists(std::string_view name) {
  bool exists = fileutil::FileExists(name) != 0;
  if (fileutil::FileErrorNumber() != 0) {
    runtime::NoteFailure(name, "cannot tell whether the file is there");
    runtime::FatalError(runtime::kPathFileAccessError);
  }
  return exists;
}

DirectoryNames::DirectoryNames() {
  std::vector<std::string> names;
  fileutil::FileListNames(names);
  if (fileutil::FileErrorNumber() != 0) {
    runtime::NoteFailure(".", "the directory cannot be listed");
    runtime::FatalError(runtime::kPathFileAccessError);
  }
  for (const std::string& name : names) upperCase_.insert(runtime::UpperCase(name));
}

bool DirectoryNames::Exists(std::string_view name) const {
  if (upperCase_.count(runtime::UpperCase(name)) == 0) return false;
  return PageFileExists(name);
}

uint16_t ReportableFileError() {
  int16_t error = fileutil::FileErrorNumber();
  if (error > 0 && error < 0x100 &&
      runtime::CatalogueText(static_cast<uint16_t>(0x1000 | error)).has_value()) {
    return static_cast<uint16_t>(error);
  }
  return runtime::kPathFileAccessError;
}

void CreateRunFile(const std::string& name, int channel, uint32_t mode, std::string_view what,
                   RunJournal& journal, void (RunJournal::*created)(std::string_view)) {
  uint16_t error = 0;
  int handle = textio::CreateNewFile(name, mode, &error);
  if (handle < 0) {
    runtime::NoteFailure(name, std::string(what) + " cannot be created");
    runtime::FatalError(error);
  }
  (journal.*created)(name);
  textio::OpenCreatedFile(name, channel, handle);
}

void LockRunDirectory() {
  if (fileutil::FileLockDirectory(".")) return;
  if (fileutil::FileErrorNumber() == kLockedElsewhere) {
    runtime::NoteFailure(".", "another pagesort run is working in this directory");
    runtime::FatalError(runtime::kPermissionDenied);
  }
  runtime::NoteFailure(".", "the directory cannot be locked");
  runtime::FatalError(ReportableFileError());
}

void RefuseNamesInTwoCases() {
  std::vector<std::string> names;
  fileutil::FileListNames(names);
  if (fileutil::FileErrorNumber() != 0) {
    runtime::NoteFailure(".", "the directory cannot be listed");
    runtime::FatalError(ReportableFileError());
  }
  std::set<std::string> seen;
  for (const std::string& name : names) {
    std::string spelling = runtime::UpperCase(name);
    if (spelling == kJournalName || IsRunFileName(spelling)) {
      if (!seen.insert(spelling).second) {
        runtime::NoteFailure(name, spelling + " is there in more than one letter case");
        runtime::FatalError(runtime::kPathFileAccessError);
      }
    }
  }
}

}  // namespace sortrun
