#include "fileutil/call_frame.h"

#include <cstring>

#include "fileutil/fileutil.h"
#include "runtime/error_numbers.h"

namespace fileutil {

// The library's own numbers, which have no text: 77 invalid drive, 78 no
// handle left, 80 to 87 (83 a short work buffer, 85 a lock held elsewhere),
// 127 anything else.
constexpr int16_t kOther = 127;

const int16_t DeviceErrorTable[14] = {
    runtime::kPermissionDenied,   // 0 write-protected
    runtime::kDeviceUnavailable,  // 1 unknown unit
    runtime::kDiskNotReady,       // 2 drive not ready
    runtime::kDeviceIoError,      // 3 unknown command
    runtime::kDeviceIoError,      // 4 data error
    runtime::kDeviceIoError,      // 5 bad request structure length
    runtime::kDeviceIoError,      // 6 seek error
    runtime::kDiskMediaError,     // 7 unknown media type
    runtime::kDeviceIoError,      // 8 sector not found
    runtime::kOutOfPaper,         // 9 printer out of paper
    runtime::kDeviceFault,        // 10 write fault
    runtime::kDeviceIoError,      // 11 read fault
    runtime::kDeviceIoError,      // 12 general failure
    kOther,                       // 13 and above
};

const int16_t DosErrorTable[34] = {
    0,                              // 0 no error
    kOther,                         // 1 invalid function
    runtime::kFileNotFound,         // 2 file not found
    runtime::kPathNotFound,         // 3 path not found
    78,                             // 4 no handle left
    runtime::kPathFileAccessError,  // 5 access denied
    runtime::kBadFileNameOrNumber,  // 6 invalid handle
    kOther,
    kOther,
    kOther,
    kOther,  // 7 to 10
    kOther,
    kOther,
    kOther,
    kOther,                         // 11 to 14
    77,                             // 15 invalid drive
    runtime::kPathFileAccessError,  // 16 attempt to remove the current directory
    runtime::kRenameAcrossDisks,    // 17 not the same device
    runtime::kFileNotFound,         // 18 no more files
    runtime::kBadFileName,          // 19 name empty or longer than 64 characters
    runtime::kFileAlreadyExists,    // 20 the new name of a rename already exists
    runtime::kDiskFull,             // 21
    runtime::kTooManyFiles,         // 22
    runtime::kInputPastEndOfFile,   // 23
    80,                             // 24
    81,                             // 25
    82,                             // 26
    83,                             // 27 work buffer of a line count shorter than 256 characters
    84,                             // 28
    runtime::kAdvancedFeatureUnavailable,  // 29
    kLockHeldElsewhere,                    // 30 a lock held elsewhere
    86,                                    // 31 sharing violation met by a device condition
    87,                                    // 32 sharing violation reported by a request
    kOther,                                // 33 and above
};

namespace {

// Copies a name of 1 to 64 characters into `buffer` (65 bytes) with a zero
// byte after it; false when the length is outside that range.
bool CopyDosName(std::string_view text, char* buffer) {
  if (text.empty() || text.size() > 64) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace

int16_t LibraryErrorOf(const platform::DosAnswer& answer) {
  if (answer.device) return DeviceErrorTable[answer.deviceCode < 13 ? answer.deviceCode : 13];
  return DosErrorTable[answer.error < 33 ? answer.error : 33];
}

FileCallFrame::FileCallFrame(FileRoutines& routines) : routines_(routines) {
  routines_.fileError_ = 0;
  routines_.fileErrorCode_ = 0;
  routines_.fileErrorCause_ = platform::Cause::kNone;
}

void FileCallFrame::RecordReason(uint16_t reason, int code) {
  routines_.fileError_ = DosErrorTable[reason < 33 ? reason : 33];
  routines_.fileErrorCode_ = code;
  routines_.fileErrorCause_ = platform::Cause::kNone;
}

bool FileCallFrame::Succeeded(const platform::Result& result) {
  if (result.ok()) return true;
  routines_.fileError_ = LibraryErrorOf(platform::DosAnswerOf(result));
  routines_.fileErrorCode_ = result.code;
  routines_.fileErrorCause_ = result.cause;
  return false;
}

bool FileCallFrame::OpenForReading(std::string_view name, int* handle) {
  return NamedRequest(name, [&](const char* dosName) {
    return Dos().Open(dosName, platform::OpenMode::kRead, handle);
  });
}

const char* FileCallFrame::MakeDosName(std::string_view text) {
  if (!CopyDosName(text, routines_.nameBuffer_)) {
    RecordReason(kReasonBadName);
    return nullptr;
  }
  return routines_.nameBuffer_;
}

const char* FileCallFrame::MakeNewName(std::string_view text) {
  if (!CopyDosName(text, routines_.newNameBuffer_)) {
    RecordReason(kReasonBadName);
    return nullptr;
  }
  return routines_.newNameBuffer_;
}

}  // namespace fileutil
