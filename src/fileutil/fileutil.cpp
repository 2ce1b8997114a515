// FileExists, FileDelete and FileRename: quiet whole-file operations.
#include "fileutil/fileutil.h"

#include "fileutil/call_frame.h"

namespace fileutil {

namespace {

// Regular, read-only, hidden, system and archive files; never a directory
// or the volume label.
constexpr uint8_t kExistsMask = platform::kAttrReadOnly | platform::kAttrHidden |
                                platform::kAttrSystem | platform::kAttrArchive;

}  // namespace

int16_t FileRoutines::FileExists(std::string_view name) {
  FileCallFrame frame(*this);
  // The search needs no transfer area of its own on this platform: FindFirst
  // answers whether an entry matches and nothing else.
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return 0;
  platform::DosError error;
  if (!frame.GuardedDosCall(&error, [&] { return dos_.FindFirst(dosName, kExistsMask); })) {
    return 0;
  }
  if (error == platform::kNoError) return -1;
  if (error != platform::kFileNotFound) frame.RecordReason(error);
  return 0;
}

void FileRoutines::FileDelete(std::string_view name) {
  FileCallFrame frame(*this);
  frame.NamedRequest(name, [&](const char* dosName) { return dos_.Delete(dosName); });
}

void FileRoutines::FileRename(std::string_view oldName, std::string_view newName) {
  FileCallFrame frame(*this);
  const char* oldDosName = frame.MakeDosName(oldName);
  if (oldDosName == nullptr) return;
  const char* newDosName = frame.MakeNewName(newName);
  if (newDosName == nullptr) return;
  platform::DosError error;
  if (!frame.GuardedDosCall(&error, [&] { return dos_.Rename(oldDosName, newDosName); })) {
    return;
  }
  if (error == platform::kAccessDenied) {
    // Made directly, not guarded: a file of the new name already there
    // turns "access denied" into "file already exists".
    uint8_t attributes = 0;
    if (dos_.GetAttributes(newDosName, &attributes) == platform::kNoError) {
      error = kReasonNewNameExists;
    }
  }
  if (error != platform::kNoError) frame.RecordReason(error);
}

}  // namespace fileutil
