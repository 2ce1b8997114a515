#include "fileutil/call_frame.h"

#include <cstring>

#include "fileutil/fileutil.h"

namespace fileutil {

const int16_t DeviceErrorTable[14] = {
    70,   // 0 write-protected
    68,   // 1 unknown unit
    71,   // 2 drive not ready
    57,   // 3 unknown command
    57,   // 4 data error
    57,   // 5 bad request structure length
    57,   // 6 seek error
    72,   // 7 unknown media type
    57,   // 8 sector not found
    27,   // 9 printer out of paper
    25,   // 10 write fault
    57,   // 11 read fault
    57,   // 12 general failure
    127,  // 13 and above
};

const int16_t DosErrorTable[34] = {
    0,                                       // 0 no error
    127,                                     // 1 invalid function
    53,                                      // 2 file not found
    76,                                      // 3 path not found
    78,                                      // 4 no handle left
    75,                                      // 5 access denied
    52,                                      // 6 invalid handle
    127, 127, 127, 127, 127, 127, 127, 127,  // 7 to 14
    77,                                      // 15 invalid drive
    75,                                      // 16 attempt to remove the current directory
    74,                                      // 17 not the same device
    53,                                      // 18 no more files
    64,                                      // 19 name empty or longer than 64 characters
    58,                                      // 20 the new name of a rename already exists
    61,                                      // 21
    67,                                      // 22
    62,                                      // 23
    80,                                      // 24
    81,                                      // 25
    82,                                      // 26
    83,   // 27 work buffer of a line count shorter than 256 characters
    84,   // 28
    73,   // 29
    85,   // 30 lock violation met by DeviceErrorHandler
    86,   // 31 sharing violation met by DeviceErrorHandler
    87,   // 32 sharing violation reported by a request
    127,  // 33 and above
};

namespace {

int16_t gFileError = 0;
uint8_t gMajorVersion = 0;
platform::DeviceErrorHook gSavedHook = nullptr;
char gNameBuffer[65];

}  // namespace

uint8_t gDeviceErrorFlag = 0;

void RecordReason(uint16_t reason) {
  gFileError = DosErrorTable[reason < 33 ? reason : 33];
}

void EnterFileCall() {
  gSavedHook = platform::GetDeviceErrorHook();
  platform::SetDeviceErrorHook(DeviceErrorHandler);
  gMajorVersion = platform::Dos().SystemVersion().major;
  gFileError = 0;
  gDeviceErrorFlag = 0;
}

void LeaveFileCall() {
  platform::SetDeviceErrorHook(gSavedHook);
}

platform::DeviceAction DeviceErrorHandler(uint16_t deviceCode, bool /*isDisk*/) {
  uint16_t extended = 0;
  if (gMajorVersion >= 3) extended = platform::Dos().GetExtendedError().code;
  if (extended == platform::kExtendedSharingViolation) {
    RecordReason(kReasonSharingViolation);
  } else if (extended == platform::kExtendedLockViolation) {
    RecordReason(kReasonLockViolation);
  } else {
    uint8_t code = static_cast<uint8_t>(deviceCode & 0xFF);
    gFileError = DeviceErrorTable[code < 13 ? code : 13];
  }
  gDeviceErrorFlag = 1;
  return platform::DeviceAction::kIgnore;
}

bool CopyDosName(std::string_view text, char* buffer) {
  if (text.empty() || text.size() > 64) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

const char* MakeDosName(std::string_view text) {
  if (!CopyDosName(text, gNameBuffer)) {
    RecordReason(kReasonBadName);
    return nullptr;
  }
  return gNameBuffer;
}

int16_t FileFailed() {
  return gFileError != 0 ? -1 : 0;
}

int16_t FileErrorNumber() {
  return gFileError;
}

void SetFileError(int16_t& value) {
  gFileError = value;
}

}  // namespace fileutil
