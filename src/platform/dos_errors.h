// Internal to the platform layer: how a failed POSIX call becomes a DOS
// answer, shared by the real platform and the fault injector so that an
// injected errno is answered exactly as the same errno from the kernel; and
// the resolution of a DOS name into a Linux path that the table needs to
// tell a missing file from a missing directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// What a request in progress was doing when its call failed: the same errno
// means different things for a write (disk full: a short write) and for the
// creation of a name (no room for a directory entry).
enum class RequestKind : uint8_t { kOther, kCreate, kWrite };

// One row of the errno table.
struct ErrnoOutcome {
  DosError error = kAccessDenied;  // the DOS error when not a device failure
  uint16_t extended = 0;           // the extended error shown by GetExtendedError
  bool device = false;             // a device-level failure: goes to the handler
  uint8_t deviceCode = 0;          // its device error code
  bool shortWrite = false;         // the write stored what it could: answer 0
};

// The errno table. `dosName` is the name of the request (nullptr when it had
// none); with ENOENT it tells a missing file (2) from a missing directory of
// its path (3).
ErrnoOutcome MapErrno(int error, RequestKind kind, const char* dosName);

// Extended error of a device-level failure reported to the device-error
// handler: 13h + the code for the codes 0 to 12, general failure (1Fh)
// beyond them (13h + 13 would read as a sharing violation).
inline constexpr uint16_t ExtendedOfDevice(uint8_t deviceCode) {
  return deviceCode <= 12 ? static_cast<uint16_t>(0x13 + deviceCode) : uint16_t{0x1F};
}
// What a device-level failure answers when no device-error handler is in
// force.
inline constexpr uint16_t kExtendedNoHandler = 0x1F;

// Turns a DOS name into a Linux path in `out` (a buffer of `outSize` bytes):
// strips a leading "C:" drive, takes '\\' or '/' as separators and gives
// every component that exists on disk in another case the spelling found on
// disk (an exact match first, else the first directory entry equal to it
// ignoring ASCII case); components that do not exist keep their spelling.
// Answers 0, or 15 for another drive, 3 for a name too long for `out`.
DosError ResolveDosName(const char* dosName, char* out, size_t outSize);

}  // namespace platform
