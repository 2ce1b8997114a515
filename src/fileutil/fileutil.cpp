// FileExists, FileDelete and FileRename: quiet whole-file operations.
#include "fileutil/fileutil.h"

#include "fileutil/call_frame.h"

namespace fileutil {

namespace {

// Regular, read-only, hidden, system and archive files; never a directory
// or the volume label.
constexpr uint8_t kExistsMask = platform::kAttrReadOnly | platform::kAttrHidden |
                                platform::kAttrSystem | platform::kAttrArchive;

// The new name of FileRename, apart from the buffer of MakeDosName.
char gNewNameBuffer[65];

}  // namespace

int16_t FileExists(std::string_view name) {
  FileCallFrame frame;
  // The search needs no transfer area of its own on this platform: FindFirst
  // answers whether an entry matches and nothing else.
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return 0;
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return platform::Dos().FindFirst(dosName, kExistsMask); })) {
    return 0;
  }
  if (error == platform::kNoError) return -1;
  if (error != platform::kFileNotFound) RecordReason(error);
  return 0;
}

void FileDelete(std::string_view name) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return;
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return platform::Dos().Delete(dosName); })) return;
  if (error != platform::kNoError) RecordReason(error);
}

void FileRename(std::string_view oldName, std::string_view newName) {
  FileCallFrame frame;
  const char* oldDosName = MakeDosName(oldName);
  if (oldDosName == nullptr) return;
  if (!CopyDosName(newName, gNewNameBuffer)) {
    RecordReason(kReasonBadName);
    return;
  }
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return platform::Dos().Rename(oldDosName, gNewNameBuffer); })) {
    return;
  }
  if (error == platform::kAccessDenied) {
    // Made directly, not guarded: a file of the new name already there
    // turns "access denied" into "file already exists".
    uint8_t attributes = 0;
    if (platform::Dos().GetAttributes(gNewNameBuffer, &attributes) == platform::kNoError) {
      error = kReasonNewNameExists;
    }
  }
  if (error != platform::kNoError) RecordReason(error);
}

}  // namespace fileutil
