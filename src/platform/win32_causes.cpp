/*
 * Sorts Win32 error codes into the platform's few causes with one stateless switch. The callers in
 * win32_platform.cpp hand the original number to Result beside the cause, so grouping many codes
 * under one cause does not lose the exact code.
 */
#include "platform/win32_causes.h"

#include <windows.h>

// Two codes that MinGW-w64's headers do not name.
#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace platform {

// Fetch the code with GetLastError() before any cleanup call such as CloseHandle, which may
// overwrite it. Case labels must differ in value, so a code can belong to one cause only.
Cause CauseOfWin32Error(uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS:
      return Cause::kNone;
    // Kept apart from a missing path: OpenDirectoryOf and List turn kNotFound into kPathNotFound
    // themselves, because there the missing entry is the directory.
    case ERROR_FILE_NOT_FOUND:
      return Cause::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // a name no file can have (wildcards, "<", ...)
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:  // a directory name that is not one
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    // WideName passes this code in itself when WideFromUtf8 refuses a name.
    case ERROR_NO_UNICODE_TRANSLATION:  // a name that is not UTF-8
      return Cause::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Cause::kNoHandle;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
      return Cause::kAccessDenied;
    // Rename catches these two codes before the table, so that its failure names the target
    // instead of the source.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Cause::kExists;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return Cause::kBadHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
      return Cause::kNoMemory;
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_SUCH_DEVICE:  // what Wine answers for a drive letter that is not there
      return Cause::kInvalidDrive;
    case ERROR_NOT_SAME_DEVICE:
      return Cause::kNotSameDevice;
    case ERROR_SHARING_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY:
      return Cause::kSharing;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_DRIVE_LOCKED:
    case ERROR_LOCKED:
      return Cause::kLocked;
    // Write may already have stored part of the data when one of these arrives; it reports that
    // count alongside the failure.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_FILE_TOO_LARGE:
      return Cause::kNoRoom;
    case ERROR_WRITE_PROTECT:
      return Cause::kWriteProtected;
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return Cause::kUnknownUnit;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_WRONG_DISK:
    case ERROR_MEDIA_CHANGED:
      return Cause::kNotReady;
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_UNRECOGNIZED_VOLUME:
      return Cause::kUnknownMedium;
    case ERROR_CRC:
    case ERROR_BAD_LENGTH:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
    case ERROR_DISK_OPERATION_FAILED:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return Cause::kDeviceFailure;
    // ERROR_HANDLE_EOF, for example, has no label and would end here as a refusal, so Read sorts
    // it out first and answers zero bytes.
    default:
      // Anything else refuses the request.
      return Cause::kAccessDenied;
  }
}

}  // namespace platform
