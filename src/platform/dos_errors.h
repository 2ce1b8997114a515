// The DOS view of a failed request: what the DOS function of the same kind
// would have answered, decided once from a platform Result. The quiet file
// routines and the file channels make their DOS error decisions on this
// answer, so a failure means the same wherever it happens; the device-error
// hook of a DOS program is this translation (a device-level failure is a
// failed request with a device condition, handled where it is met).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// A DOS error code as a failed request reports it: 2 file not found,
// 3 path not found, 4 no handle left, 5 access denied, 6 invalid handle,
// 8 not enough memory, 15 invalid drive, 17 not the same device. 0 means
// success.
using DosError = uint16_t;

inline constexpr DosError kNoError = 0;
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kNoHandleLeft = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kNotEnoughMemory = 8;
inline constexpr DosError kInvalidDrive = 15;
inline constexpr DosError kNotSameDevice = 17;

// Extended error codes (function 59h) that the callers look at.
inline constexpr uint16_t kExtendedSharingViolation = 0x20;
inline constexpr uint16_t kExtendedLockViolation = 0x21;
inline constexpr uint16_t kExtendedFileExists = 0x50;
inline constexpr uint16_t kExtendedNoDirectoryEntry = 0x52;

// Device error codes of a device-level failure.
inline constexpr uint8_t kDeviceWriteProtected = 0;
inline constexpr uint8_t kDeviceUnknownUnit = 1;
inline constexpr uint8_t kDeviceNotReady = 2;
inline constexpr uint8_t kDeviceUnknownMedium = 7;
inline constexpr uint8_t kDeviceGeneralFailure = 12;

// The DOS version the program stands in for. Extended errors exist from
// version 3 on; tests may make the program see an older one.
struct Version {
  uint8_t major = 5;
  uint8_t minor = 0;
};
inline constexpr Version kDosVersion{5, 0};

struct DosAnswer {
  DosError error = kNoError;  // 0 also for a short write: DOS answers it with the smaller count
  uint16_t extended = 0;      // what function 59h reports (0 on success)
  bool device = false;        // a device-level failure, with its device error code
  uint8_t deviceCode = 0;

  // The extended error as a program on `version` can read it: none before
  // version 3.
  uint16_t ExtendedOn(Version version) const { return version.major >= 3 ? extended : 0; }
  // A refusal because another process holds the file or a lock on it.
  bool SharingOrLock(Version version) const {
    const uint16_t seen = ExtendedOn(version);
    return seen == kExtendedSharingViolation || seen == kExtendedLockViolation;
  }
};

DosAnswer DosAnswerOf(const Result& result);

}  // namespace platform
