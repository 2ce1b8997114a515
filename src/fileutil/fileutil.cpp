// FileExists, FileDelete and FileRename: quiet whole-file operations.
#include "fileutil/fileutil.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileutil/call_frame.h"
#include "platform/dos_names.h"

namespace fileutil {

namespace {

bool IsRegular(const platform::FileStatus& status) {
  return status.type == platform::FileStatus::Type::kRegular;
}

// The directory part of a DOS name ("" for the current directory) and its
// last component.
void SplitName(std::string_view name, std::string& directory, std::string_view& last) {
  size_t cut = name.find_last_of("/\\");
  size_t drive = platform::DriveLength(name);
  if (cut == std::string_view::npos) {
    directory.assign(name.substr(0, drive));
    last = name.substr(drive);
    return;
  }
  directory.assign(name.substr(0, cut + 1));
  last = name.substr(cut + 1);
}

}  // namespace

int16_t FileRoutines::FileExists(std::string_view name) {
  FileCallFrame frame(*this);
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return 0;
  // Regular, read-only, hidden, system and archive files match; a
  // directory and the volume label never do. A name that is not there is
  // no failure.
  platform::FileStatus status;
  if (!platform::HasWildcard(name)) {
    platform::Result result = dos_.Status(dosName, &status, /*followLink=*/true);
    if (result.cause == platform::Cause::kNotFound) return 0;
    if (!frame.Succeeded(result)) return 0;
    return IsRegular(status) ? -1 : 0;
  }
  // A pattern: the entries of its directory that match it.
  std::string directory;
  std::string_view last;
  SplitName(name, directory, last);
  std::vector<std::string> names;
  if (!frame.Succeeded(dos_.List(directory.c_str(), &names))) return 0;
  for (const std::string& entry : names) {
    if (!platform::DosPatternMatches(last, entry)) continue;
    std::string path = directory + entry;
    if (dos_.Status(path.c_str(), &status, /*followLink=*/true).ok() && IsRegular(status)) {
      return -1;
    }
  }
  return 0;
}

void FileRoutines::FileDelete(std::string_view name) {
  FileCallFrame frame(*this);
  frame.NamedRequest(name, [&](const char* dosName) { return dos_.Remove(dosName); });
}

void FileRoutines::FileRename(std::string_view oldName, std::string_view newName) {
  FileCallFrame frame(*this);
  const char* oldDosName = frame.MakeDosName(oldName);
  if (oldDosName == nullptr) return;
  const char* newDosName = frame.MakeNewName(newName);
  if (newDosName == nullptr) return;
  platform::Result result = dos_.Rename(oldDosName, newDosName);
  if (frame.Succeeded(result)) return;
  // Access denied, with a file of the new name already there, is "file
  // already exists". The look at the new name is not the routine's own
  // request: a device condition met there lets it answer as if it had found
  // the name, as DOS does when the condition is ignored.
  platform::DosAnswer answer = platform::DosAnswerOf(result);
  if (answer.device || answer.error != platform::kAccessDenied) return;
  platform::FileStatus status;
  platform::Result looked = dos_.Status(newDosName, &status);
  if (looked.ok() || platform::DosAnswerOf(looked).device) {
    frame.RecordReason(kReasonNewNameExists, result.code);
  }
}

}  // namespace fileutil
