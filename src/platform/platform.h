// The platform layer: the DOS file and system services that the rest of the
// program is written against, provided on Linux.
//
// Every request answers a DOS error code (0 for success) the way the DOS
// function of the same name would, so the quiet file routines and the file
// channels keep their DOS error decisions unchanged. The real implementation
// (PosixPlatform) maps errno through one table; tests wrap it with the
// FaultInjector (fault_injector.h) to make chosen requests fail.
//
// Device-level failures (write-protected medium, drive not ready, I/O error,
// ...) do not come back as error codes: the platform calls the device-error
// handler in force on it, the stand-in for the critical-error interrupt. A
// handler that answers Ignore lets the request return as if it had succeeded
// with nothing transferred; a handler that raises a fatal error never
// returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A DOS error code as a failed request reports it: 2 file not found,
// 3 path not found, 4 no handle left, 5 access denied, 6 invalid handle,
// 8 not enough memory, 17 not the same device, 18 no more files, ... 0 means success.
using DosError = uint16_t;

inline constexpr DosError kNoError = 0;
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kNoHandleLeft = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kNotEnoughMemory = 8;
inline constexpr DosError kNotSameDevice = 17;
inline constexpr DosError kNoMoreFiles = 18;

// Extended error codes (function 59h) that the callers look at.
inline constexpr uint16_t kExtendedSharingViolation = 0x20;
inline constexpr uint16_t kExtendedLockViolation = 0x21;
inline constexpr uint16_t kExtendedFileExists = 0x50;
inline constexpr uint16_t kExtendedNoDirectoryEntry = 0x52;

// Whether a refusal was for a file that another process holds: a sharing
// or lock violation. Such a refusal is "Permission denied" (70) wherever the
// run reports one.
inline constexpr bool IsSharingOrLockViolation(uint16_t extended) {
  return extended == kExtendedSharingViolation || extended == kExtendedLockViolation;
}

// Device error codes handed to the device-error handler.
inline constexpr uint8_t kDeviceWriteProtected = 0;
inline constexpr uint8_t kDeviceUnknownUnit = 1;
inline constexpr uint8_t kDeviceNotReady = 2;
inline constexpr uint8_t kDeviceUnknownMedium = 7;
inline constexpr uint8_t kDeviceOutOfPaper = 9;
inline constexpr uint8_t kDeviceWriteFault = 10;
inline constexpr uint8_t kDeviceGeneralFailure = 12;

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

enum class Access : uint8_t { kRead, kWrite };

// What the system tells of one directory entry itself (a symbolic link is
// not followed), for the checks of a run: which file a name holds, whose it
// is and who may read it.
struct FileStatus {
  enum class Type : uint8_t { kRegular, kDirectory, kSymbolicLink, kOther };
  Type type = Type::kRegular;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // the time of the last change of the data, in ns
  uint32_t owner = 0;    // user and group ids
  uint32_t group = 0;
  uint32_t mode = 0;  // the permission bits
  uint32_t links = 1;
};

struct Version {
  uint8_t major = 5;
  uint8_t minor = 0;
};

// What the platform reports after a failed request (function 59h).
struct ExtendedError {
  uint16_t code = 0;  // 0 when the last request did not fail
};

// What a device-level failure does: called in the middle of a request with
// the device error code (low 8 bits meaningful) and whether the device is a
// disk. When OnDeviceError returns, the request returns as if it had
// succeeded with nothing transferred; a handler that raises a fatal error
// never returns.
enum class DeviceAction : uint8_t { kIgnore };
class DeviceErrorHandler {
 public:
  virtual DeviceAction OnDeviceError(uint16_t deviceCode, bool isDisk) = 0;

 protected:
  ~DeviceErrorHandler() = default;
};

// The DOS services on which subsystems 2 and 3 are built. Names are DOS
// names: an existing file is found whatever the case of its name on disk
// (an exact match first, else the first entry equal to it ignoring ASCII
// case); a new file is created with the spelling given. A name may hold a
// directory path ('/' or '\\' separated); relative names are taken from the
// process's current directory.
class Platform {
 public:
  virtual ~Platform() = default;

  // One device-error handler is in force at a time (nullptr: none, a
  // device-level failure then comes back as DOS error 5 with extended error
  // 1Fh). A platform that passes its requests on to another one passes these
  // on too, so the handler is the one of the platform that meets the failure.
  virtual void SetDeviceErrorHandler(DeviceErrorHandler* handler) { handler_ = handler; }
  virtual DeviceErrorHandler* GetDeviceErrorHandler() { return handler_; }

  // The errno of the last request that the system refused (0 when the last
  // request did not fail, or failed by a rule of the platform's own), for
  // the messages the program writes for people. Implementations set it.
  virtual int LastSystemError() { return lastSystemError_; }
  virtual void SetLastSystemError(int error) { lastSystemError_ = error; }

  // Calls the handler in force for a device-level failure. Implementations
  // call this; when it returns, the request returns as if it had succeeded
  // with nothing transferred.
  void RaiseDeviceError(uint16_t deviceCode, bool isDisk);

  // The extended error of the request that just failed, as the program may
  // read it: systems before version 3 have none (0).
  uint16_t ExtendedErrorIfAvailable();

  // Function 4Eh: is there an entry matching `pattern` (wildcards ? and * in
  // its last component, DOS matching rules, ASCII case ignored) whose
  // attributes fit `attributeMask`? Regular files (after following a
  // symlink) always fit; directories only with kAttrDirectory in the mask.
  // 0 when one matches, else 2 (none in an existing directory), 3, 18, ...
  virtual DosError FindFirst(const char* pattern, uint8_t attributeMask) = 0;

  // Function 41h. A read-only file (owner write bit clear, for every user,
  // root included) or a directory answers 5.
  virtual DosError Delete(const char* name) = 0;

  // Function 56h. Never replaces an existing file: onto an existing name it
  // answers 5.
  virtual DosError Rename(const char* oldName, const char* newName) = 0;

  // Function 43h sub-function 0: the attribute byte of an existing entry.
  virtual DosError GetAttributes(const char* name, uint8_t* attributes) = 0;

  // Function 3Dh: opens an existing file. Write access to a read-only file
  // answers 5; an existing file is not shortened. Nothing is written through
  // a name that is not the file itself: write access to a symbolic link, or
  // to a file that has another hard link (whose other name may be outside
  // the directory), answers 5 too.
  virtual DosError Open(const char* name, Access access, int* handle) = 0;

  // Function 3Ch: creates (or empties) a file with normal attributes and
  // opens it for reading and writing. New files get mode 0666 less umask.
  virtual DosError Create(const char* name, int* handle) = 0;

  // Function 5Bh: creates a new file, failing with 5 (extended error 50h)
  // when the name exists. `mode` is the permission of the new file
  // (less umask), for files that must not be readable by others.
  virtual DosError CreateNew(const char* name, uint32_t mode, int* handle) = 0;

  // Function 3Fh. `*transferred` is the number of bytes read, 0 at the end.
  virtual DosError Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) = 0;

  // Function 40h. A count of 0 cuts the file at the current position. A
  // write that stores fewer bytes than asked (disk full) answers 0 with the
  // smaller `*transferred`.
  virtual DosError Write(int handle, const void* data, uint32_t count, uint32_t* transferred) = 0;

  // Function 3Eh.
  virtual DosError Close(int handle) = 0;

  // Function 68h: writes the file's data through to the device (fsync).
  virtual DosError Commit(int handle) = 0;

  // Writes the entries of the directory that holds `name` through to the
  // device (fsync of the directory), after files there were created,
  // renamed or deleted.
  virtual DosError CommitDirectory(const char* name) = 0;

  // Every entry name of `directory` ("" or "." = the current directory), in
  // the directory's own order, without "." and "..". `names` is emptied
  // first. A missing directory (or a name that is not one) answers 3.
  virtual DosError ListNames(const char* directory, std::vector<std::string>* names) = 0;

  // Takes an exclusive lock on the directory that holds `name`, without
  // waiting, so that two runs never work on one directory at once. The lock
  // belongs to this process: the kernel drops it when the process ends, so
  // there is never a stale lock to clean up. Held by another run: answers 5
  // (extended error 21h, lock violation) with `*locked` false. On a file
  // system without locks: answers 0 with `*locked` false. Otherwise 0 with
  // `*locked` true. One directory is held at a time: taking another lets the
  // previous one go once the new one is held; taking the same one again
  // changes nothing.
  virtual DosError LockDirectory(const char* name, bool* locked) = 0;
  // Lets the lock of LockDirectory go (nothing when none is held).
  virtual void UnlockDirectory() = 0;

  // The status of the entry `name` stands for (found whatever its case), the
  // entry itself: a symbolic link is reported as one. "" or "." is the
  // current directory. A missing entry answers 2.
  virtual DosError GetStatus(const char* name, FileStatus* status) = 0;

  // Gives the open file `owner` and `group` as far as the system allows
  // (when it refuses the owner, the group alone is tried; when it refuses
  // that too, both stay as they are), then the permission bits `mode`
  // exactly, whatever the umask.
  virtual DosError SetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) = 0;

  // The user the program works as (its effective user id).
  virtual uint32_t CurrentUser() = 0;

  // Function 0Dh: disk reset. Nothing to do on Linux.
  virtual void DiskReset() = 0;

  // Function 59h: the extended error of the last failed request.
  virtual ExtendedError GetExtendedError() = 0;

  // Function 30h. Linux reports 5.0; tests may set another.
  virtual Version SystemVersion() = 0;

  // Function 47h: the current directory of the current drive, from the root,
  // without drive and without leading or trailing backslash, with '\\' as
  // separator ("" at the root). Answers 15 (invalid drive) for a drive
  // other than the current one.
  virtual DosError GetCurrentDirectory(uint8_t drive, std::string* directory) = 0;

  // Function 19h: the current drive (0 = A:). Linux answers 2 (C:).
  virtual uint8_t CurrentDrive() = 0;

 private:
  DeviceErrorHandler* handler_ = nullptr;
  int lastSystemError_ = 0;
};

// The real implementation on POSIX calls (posix_platform.h).
class PosixPlatform;

}  // namespace platform
