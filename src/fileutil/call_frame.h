// Internal to the quiet file routines: the frame that keeps them quiet.
//
// While a routine runs, its FileRoutines object is the platform's
// device-error handler: a device-level failure records its number in
// FileError, raises the device-error flag and lets the request return.
// GuardedDosCall then answers false and the routine returns through its
// failure exit (an early return: nothing is thrown, nothing is allocated).
#pragma once

#include <cstdint>
#include <string_view>

#include "fileutil/fileutil.h"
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

// The frame of one quiet routine: made first thing in the routine, it makes
// the routines' object the platform's device-error handler, reads the
// system major version and clears FileError and the device-error flag; when
// it goes, the handler that was in force before is back, on every path out
// of the routine.
class FileCallFrame {
 public:
  explicit FileCallFrame(FileRoutines& routines);
  ~FileCallFrame();
  FileCallFrame(const FileCallFrame&) = delete;
  FileCallFrame& operator=(const FileCallFrame&) = delete;

  platform::Platform& Dos() const { return routines_.dos_; }

  // FileError becomes DosErrorTable[reason].
  void RecordReason(uint16_t reason);

  // Makes `request` and stores its DOS error in `*result`. False when a
  // device-level failure was met during it: the routine must then take its
  // failure exit (the handler has recorded the number already).
  template <typename Request>
  bool GuardedDosCall(platform::DosError* result, Request&& request) {
    *result = request();
    if (routines_.deviceErrorFlag_ != 0) {
      routines_.deviceErrorFlag_ = 0;
      return false;
    }
    return true;
  }

  // A request on the named file that answers nothing but its DOS error:
  // `request` gets the name made by MakeDosName. False, with the reason
  // recorded (a bad name, a refusal, or the device failure met), when it
  // did not succeed.
  template <typename Request>
  bool NamedRequest(std::string_view name, Request&& request) {
    const char* dosName = MakeDosName(name);
    if (dosName == nullptr) return false;
    platform::DosError error;
    if (!GuardedDosCall(&error, [&] { return request(dosName); })) return false;
    if (error != platform::kNoError) {
      RecordReason(error);
      return false;
    }
    return true;
  }

  // Opens the named file for reading: false, with the reason recorded (a
  // bad name, a refusal, or the device failure met), when it is not opened.
  bool OpenForReading(std::string_view name, int* handle);

  // Copies `text` into the name buffer with a zero byte after it and
  // answers the buffer; nullptr (reason 19 recorded) when `text` is empty or
  // longer than 64 characters. MakeNewName does the same in a second buffer,
  // for the new name of a rename.
  const char* MakeDosName(std::string_view text);
  const char* MakeNewName(std::string_view text);

 private:
  FileRoutines& routines_;
  platform::DeviceErrorHandler* saved_;
};

}  // namespace fileutil
