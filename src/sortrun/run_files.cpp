#include "sortrun/run_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "runtime/message_catalogue.h"
#include "sortrun/run_names.h"
#include "textio/line_files.h"

namespace sortrun {

std::string NameList(const std::vector<std::string>& names, bool forCommand) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
  }
  std::string text;
  for (size_t i = 0; i < once.size(); ++i) {
    if (i > 0) text += forCommand ? " " : i + 1 == once.size() ? " and " : ", ";
    text += once[i];
  }
  return text;
}

bool PageFileExists(RunContext& run, std::string_view name) {
  bool exists = run.files.FileExists(name) != 0;
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(name, "cannot tell whether the file is there");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  return exists;
}

FileIdentity IdentityOf(const platform::FileStatus& status) {
  return FileIdentity{status.device, status.inode, status.size, status.modified};
}

RunDirectory::RunDirectory(RunContext& run) {
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be listed");
    run.ending.FatalError(ReportableFileError(run));
  }
  std::vector<std::string> links;
  for (const std::string& name : names) {
    std::string upper;
    if (!IsRunEntry(name, &upper)) continue;
    Found found{name, {}};
    if (!run.files.FileStatusOf(name, found.status)) {
      // Gone since the listing: not there. Any other failure leaves the run
      // unable to know what is there.
      if (run.files.FileErrorNumber() == runtime::kFileNotFound) continue;
      run.ending.NoteFailure(name, "cannot tell what the file is");
      run.ending.FatalError(runtime::kPathFileAccessError);
    }
    if (found.status.type == platform::FileStatus::Type::kSymbolicLink) links.push_back(name);
    auto [at, fresh] = entries_.emplace(upper, std::move(found));
    if (!fresh) {
      run.ending.NoteFailure(name, at->second.spelling +
                                       " is there too, in another letter case; "
                                       "rename or remove one of them and run pagesort again");
      run.ending.FatalError(runtime::kPathFileAccessError);
    }
  }
  if (!links.empty()) {
    run.ending.NoteFailure(
        NameList(links),
        std::string(links.size() == 1 ? "is a symbolic link" : "are symbolic links") +
            ", and pagesort changes no file outside the directory: put a copy of the file in "
            "place of the link and run pagesort again");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
}

const platform::FileStatus* RunDirectory::Entry(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second.status;
}

bool RunDirectory::Exists(std::string_view name) const {
  const platform::FileStatus* status = Entry(name);
  return status != nullptr && status->type == platform::FileStatus::Type::kRegular;
}

const std::string& RunDirectory::Spelling(std::string_view name) const {
  return entries_.find(name)->second.spelling;
}

uint16_t ReportableFileError(RunContext& run) {
  int16_t error = run.files.FileErrorNumber();
  if (error > 0 && error < 0x100 &&
      runtime::CatalogueText(static_cast<uint16_t>(0x1000 | error)).has_value()) {
    return static_cast<uint16_t>(error);
  }
  return runtime::kPathFileAccessError;
}

void CreateRunFileFailed(RunContext& run, const std::string& name, std::string_view what,
                         uint16_t error) {
  run.ending.NoteFailure(name, std::string(what) + " cannot be created");
  run.ending.FatalError(error);
}

void OpenWithItsOwner(RunContext& run, const std::string& name, int channel, int handle,
                      const FileOwnership& ownership) {
  run.files.FileSetOwnerAndMode(handle, ownership.owner, ownership.group, ownership.mode);
  const bool refused = run.files.FileErrorNumber() != 0;
  const uint16_t error = ReportableFileError(run);
  // The channel takes the handle either way, so that the ending closes it.
  run.channels.OpenCreatedFile(name, channel, handle);
  if (refused) {
    run.ending.NoteFailure(name, "cannot be given the owner and mode it should have");
    run.ending.FatalError(error);
  }
}

void LockRunDirectory(RunContext& run) {
  if (run.files.FileLockDirectory(".")) return;
  if (run.files.FileErrorNumber() == fileutil::kLockHeldElsewhere) {
    run.ending.NoteFailure(".",
                           "another process holds a lock on this directory (another "
                           "pagesort run?); try again when it has ended");
    run.ending.FatalError(runtime::kPermissionDenied);
  }
  run.ending.NoteFailure(".", "the directory cannot be locked");
  run.ending.FatalError(ReportableFileError(run));
}

}  // namespace sortrun
