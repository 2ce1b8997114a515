// The DOS answer of a failed request (dos_errors.h).
#include "platform/dos_errors.h"

namespace platform {

namespace {

// Extended error of a device-level failure: 13h + the device code.
constexpr uint16_t ExtendedOfDevice(uint8_t deviceCode) {
  return static_cast<uint16_t>(0x13 + deviceCode);
}

DosAnswer Refused(DosError error, uint16_t extended = 0) {
  return DosAnswer{error, extended != 0 ? extended : error, false, 0};
}

DosAnswer Device(uint8_t code) {
  return DosAnswer{kNoError, ExtendedOfDevice(code), true, code};
}

}  // namespace

DosAnswer DosAnswerOf(const Result& result) {
  switch (result.cause) {
    case Cause::kNone:
      return DosAnswer{};
    case Cause::kNotFound:
      return Refused(kFileNotFound);
    case Cause::kPathNotFound:
      return Refused(kPathNotFound);
    case Cause::kNoHandle:
      return Refused(kNoHandleLeft);
    case Cause::kAccessDenied:
      return Refused(kAccessDenied);
    case Cause::kExists:
      return Refused(kAccessDenied, kExtendedFileExists);
    case Cause::kBadHandle:
      return Refused(kInvalidHandle);
    case Cause::kNoMemory:
      return Refused(kNotEnoughMemory);
    case Cause::kInvalidDrive:
      return Refused(kInvalidDrive);
    case Cause::kNotSameDevice:
      return Refused(kNotSameDevice);
    case Cause::kSharing:
      return Refused(kAccessDenied, kExtendedSharingViolation);
    case Cause::kLocked:
      return Refused(kAccessDenied, kExtendedLockViolation);
    case Cause::kNoRoom:
      // A write stores what fits and DOS answers it with the smaller count;
      // a new file finds no room for its directory entry.
      if (result.verb == Verb::kWrite) return DosAnswer{};
      if (result.verb == Verb::kCreate) return Refused(kAccessDenied, kExtendedNoDirectoryEntry);
      return Refused(kAccessDenied);
    case Cause::kWriteProtected:
      return Device(kDeviceWriteProtected);
    case Cause::kUnknownUnit:
      return Device(kDeviceUnknownUnit);
    case Cause::kNotReady:
      return Device(kDeviceNotReady);
    case Cause::kUnknownMedium:
      return Device(kDeviceUnknownMedium);
    case Cause::kDeviceFailure:
      return Device(kDeviceGeneralFailure);
    case Cause::kChanged:
      return Refused(kAccessDenied);
  }
  return Refused(kAccessDenied);
}

}  // namespace platform
