// The numbered run-time errors that the program raises through FatalError;
// their texts are in the MessageCatalogue.
#pragma once

#include <cstdint>

namespace runtime {

// These values are visible outside the program: with a zero high byte, ExitStatusFor returns the
// code itself as the exit status, and the failure line adds it as "(error N)". A full disk thus
// ends with status 61.
inline constexpr uint16_t kOverflow = 6;
inline constexpr uint16_t kOutOfMemory = 7;
inline constexpr uint16_t kTypeMismatch = 13;
inline constexpr uint16_t kOutOfStringSpace = 14;
// DeviceConditionError picks this for a device that is not ready and is no disk; a disk gets
// kDiskNotReady.
inline constexpr uint16_t kDeviceTimeout = 24;
inline constexpr uint16_t kDeviceFault = 25;
inline constexpr uint16_t kOutOfPaper = 27;
inline constexpr uint16_t kBadFileNameOrNumber = 52;
inline constexpr uint16_t kFileNotFound = 53;
inline constexpr uint16_t kBadFileMode = 54;
inline constexpr uint16_t kFileAlreadyOpen = 55;
inline constexpr uint16_t kDeviceIoError = 57;
inline constexpr uint16_t kFileAlreadyExists = 58;
inline constexpr uint16_t kDiskFull = 61;
inline constexpr uint16_t kInputPastEndOfFile = 62;
inline constexpr uint16_t kBadFileName = 64;
inline constexpr uint16_t kTooManyFiles = 67;
inline constexpr uint16_t kDeviceUnavailable = 68;
// Also covers a write-protected device and sharing or lock violations.
inline constexpr uint16_t kPermissionDenied = 70;
inline constexpr uint16_t kDiskNotReady = 71;
inline constexpr uint16_t kDiskMediaError = 72;
inline constexpr uint16_t kAdvancedFeatureUnavailable = 73;
inline constexpr uint16_t kRenameAcrossDisks = 74;
inline constexpr uint16_t kPathFileAccessError = 75;
inline constexpr uint16_t kPathNotFound = 76;

}  // namespace runtime
