// Internal to the quiet file routines: the frame that keeps them quiet.
//
// Made first thing in a routine, it clears FileError; every request the
// routine makes answers a Result, and a failed one records its number in
// FileError through the library's two tables (a device-level failure by its
// device condition, any other by its DOS error) before the routine takes
// its failure exit, an early return: nothing is thrown, nothing is
// allocated.
#pragma once

#include <cstdint>
#include <string_view>

#include "fileutil/fileutil.h"
#include "platform/dos_errors.h"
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

// The number a failed request records: its device condition's entry of
// DeviceErrorTable, or its DOS error's entry of DosErrorTable.
int16_t LibraryErrorOf(const platform::DosAnswer& answer);

class FileCallFrame {
 public:
  explicit FileCallFrame(FileRoutines& routines);
  FileCallFrame(const FileCallFrame&) = delete;
  FileCallFrame& operator=(const FileCallFrame&) = delete;

  platform::Platform& Dos() const { return routines_.dos_; }

  // FileError becomes DosErrorTable[reason]; `code` is the system's code
  // behind it, if any.
  void RecordReason(uint16_t reason, int code = 0);

  // True when `result` succeeded; otherwise records its number and answers
  // false: the routine takes its failure exit.
  bool Succeeded(const platform::Result& result);

  // A request on the named file that answers nothing but its Result:
  // `request` gets the name made by MakeDosName. False, with the number
  // recorded (a bad name or the failure), when it did not succeed.
  template <typename Request>
  bool NamedRequest(std::string_view name, Request&& request) {
    const char* dosName = MakeDosName(name);
    if (dosName == nullptr) return false;
    return Succeeded(request(dosName));
  }

  // Opens the named file for reading: false, with the number recorded, when
  // it is not opened.
  bool OpenForReading(std::string_view name, int* handle);

  // Copies `text` into the name buffer with a zero byte after it and
  // answers the buffer; nullptr (reason 19 recorded) when `text` is empty or
  // longer than 64 characters. MakeNewName does the same in a second buffer,
  // for the new name of a rename.
  const char* MakeDosName(std::string_view text);
  const char* MakeNewName(std::string_view text);

 private:
  FileRoutines& routines_;
};

}  // namespace fileutil
