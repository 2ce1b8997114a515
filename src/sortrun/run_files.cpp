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

bool PageFileExists(RunContext& run, std::string_view name) {
  bool exists = run.files.FileExists(name) != 0;
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(name, "cannot tell whether the file is there");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  return exists;
}

DirectoryNames::DirectoryNames(RunContext& run) : run_(run) {
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be listed");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  // Only the run's own names are ever asked for: a directory crowded with
  // other files costs no more than one look at each name.
  for (const std::string& name : names) {
    std::string spelling = runtime::UpperCase(name);
    if (IsRunFileName(spelling)) upperCase_.insert(std::move(spelling));
  }
}

bool DirectoryNames::Exists(std::string_view name) const {
  if (upperCase_.count(runtime::UpperCase(name)) == 0) return false;
  return PageFileExists(run_, name);
}

uint16_t ReportableFileError(RunContext& run) {
  int16_t error = run.files.FileErrorNumber();
  if (error > 0 && error < 0x100 &&
      runtime::CatalogueText(static_cast<uint16_t>(0x1000 | error)).has_value()) {
    return static_cast<uint16_t>(error);
  }
  return runtime::kPathFileAccessError;
}

void CreateRunFile(RunContext& run, const std::string& name, int channel, uint32_t mode,
                   std::string_view what, RunJournal& journal,
                   void (RunJournal::*created)(std::string_view)) {
  uint16_t error = 0;
  int handle = run.channels.CreateNewFile(name, mode, &error);
  if (handle < 0) {
    run.ending.NoteFailure(name, std::string(what) + " cannot be created");
    run.ending.FatalError(error);
  }
  (journal.*created)(name);
  run.channels.OpenCreatedFile(name, channel, handle);
}

void LockRunDirectory(RunContext& run) {
  if (run.files.FileLockDirectory(".")) return;
  if (run.files.FileErrorNumber() == fileutil::kLockHeldElsewhere) {
    run.ending.NoteFailure(".", "another pagesort run is working in this directory");
    run.ending.FatalError(runtime::kPermissionDenied);
  }
  run.ending.NoteFailure(".", "the directory cannot be locked");
  run.ending.FatalError(ReportableFileError(run));
}

void RefuseNamesInTwoCases(RunContext& run) {
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be listed");
    run.ending.FatalError(ReportableFileError(run));
  }
  std::set<std::string> seen;
  for (const std::string& name : names) {
    std::string spelling = runtime::UpperCase(name);
    if (spelling == kJournalName || IsRunFileName(spelling)) {
      if (!seen.insert(spelling).second) {
        run.ending.NoteFailure(name, spelling + " is there in more than one letter case");
        run.ending.FatalError(runtime::kPathFileAccessError);
      }
    }
  }
}

}  // namespace sortrun
