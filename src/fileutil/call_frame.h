// Internal to the quiet file routines: the frame that keeps them quiet.
//
// While a routine runs, the library's DeviceErrorHandler is the device-error
// hook: a device-level failure records its number in FileError, raises the
// device-error flag and lets the request return. GuardedDosCall then answers
// false and the routine returns through its failure exit (an early return:
// nothing is thrown, nothing is allocated). A FileCallFrame runs
// EnterFileCall when it is made and LeaveFileCall when it goes, so the hook
// that was in force before is back on every path out of a routine.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace fileutil {

// Library error numbers by device error code (13 and above: entry 13).
extern const int16_t DeviceErrorTable[14];
// Library error numbers by reason (33 and above: entry 33).
extern const int16_t DosErrorTable[34];

inline constexpr uint16_t kReasonBadName = 19;
inline constexpr uint16_t kReasonNewNameExists = 20;
inline constexpr uint16_t kReasonDiskFull = 21;       // 61 "Disk full"
inline constexpr uint16_t kReasonPastEndOfFile = 23;  // 62 "Input past end of file"
inline constexpr uint16_t kReasonShortWorkBuffer = 27;
inline constexpr uint16_t kReasonLockViolation = 30;
inline constexpr uint16_t kReasonSharingViolation = 31;

// FileError becomes DosErrorTable[reason].
void RecordReason(uint16_t reason);

// Saves the hook in force and installs DeviceErrorHandler, reads the system
// major version, clears FileError and the device-error flag.
void EnterFileCall();
// Puts the saved hook back.
void LeaveFileCall();

platform::DeviceAction DeviceErrorHandler(uint16_t deviceCode, bool isDisk);

// The device-error flag: 1 after DeviceErrorHandler has run and before a
// guarded request has acted on it.
extern uint8_t gDeviceErrorFlag;

// Makes `request` and stores its DOS error in `*result`. False when a
// device-level failure was met during it: the routine must then take its
// failure exit (DeviceErrorHandler has recorded the number already).
template <typename Request>
bool GuardedDosCall(platform::DosError* result, Request&& request) {
  *result = request();
  if (gDeviceErrorFlag != 0) {
    gDeviceErrorFlag = 0;
    return false;
  }
  return true;
}

// Opens `dosName` for reading through the frame: false, with the reason
// recorded (or the device failure met), when it is not opened.
bool OpenForReading(const char* dosName, int* handle);

// Copies `text` into the 65-byte name buffer with a zero byte after it and
// answers the buffer; nullptr (reason 19 recorded) when `text` is empty or
// longer than 64 characters.
const char* MakeDosName(std::string_view text);

// Copies a name of 1 to 64 characters into `buffer` (65 bytes) with a zero
// byte after it; false when the length is outside that range.
bool CopyDosName(std::string_view text, char* buffer);

class FileCallFrame {
 public:
  FileCallFrame() { EnterFileCall(); }
  ~FileCallFrame() { LeaveFileCall(); }
  FileCallFrame(const FileCallFrame&) = delete;
  FileCallFrame& operator=(const FileCallFrame&) = delete;
};

}  // namespace fileutil
