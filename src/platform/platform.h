// The platform seam: the few file services the program needs from the
// system it runs on, each answering a typed Result.
//
// A request either succeeds or fails with the system's own code (errno on
// POSIX, a Win32 error code on Windows), the request and the file it was
// about. Nothing is kept beside the result: no handler is called in the
// middle of a request, and no "last error" waits to be read. What a failure
// means to the DOS-era layers above (a DOS error code, a device condition)
// is decided once, from the result, in dos_errors.h.
//
// Names are DOS names: an existing file is found whatever the case of its
// name on disk (an exact match first, else the first entry equal to it
// ignoring ASCII case); a new file is created with the spelling given. A
// name may hold a directory path ('/' or '\\' separated) and a "C:" drive;
// relative names are taken from the process's current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The requests of the seam.
enum class Verb : uint8_t {
  kOpen,              // an existing file, to read or to write
  kCreate,            // a new file, never an existing one
  kRead,              // from an open file
  kWrite,             // to an open file
  kTruncate,          // an open file cut at its current position
  kFlush,             // an open file's data through to the device
  kClose,             // an open file
  kRename,            // never onto an existing name
  kRemove,            // one file
  kStatus,            // of a directory entry, or of an open file
  kList,              // the names of a directory
  kLock,              // a directory, for one run at a time
  kSyncDirectory,     // a directory's entries through to the device
  kCurrentDirectory,  // where relative names are taken from
  kAccess,            // whether the program's user may change an entry
};
inline constexpr int kVerbCount = 15;

// What a failure was, as every platform classifies its own codes.
enum class Cause : uint8_t {
  kNone,            // no failure
  kNotFound,        // no such file, in a directory that exists
  kPathNotFound,    // a directory of the path is missing (or the name is too long)
  kNoHandle,        // no handle left
  kAccessDenied,    // refused: permission, a read-only file, a directory, a link
  kExists,          // the name of a new file, or a rename's new name, is taken
  kBadHandle,       // no such open file
  kNoMemory,        // the system ran out of memory
  kInvalidDrive,    // a drive that is not there
  kNotSameDevice,   // a rename across file systems
  kSharing,         // another process holds the file
  kLocked,          // another process holds a lock
  kNoRoom,          // the disk, the quota or the file-size limit is full
  kWriteProtected,  // the medium: write-protected
  kUnknownUnit,     // the medium: the device is gone
  kNotReady,        // the medium: not ready (no medium in the drive)
  kUnknownMedium,   // the medium: of a kind the system cannot read
  kDeviceFailure,   // the medium: an input/output error
  kChanged,         // not the file that was expected there: replaced since it was looked at
};

// The answer of one request.
//
// `file` is the name the request was about: for a request on a name, that
// name as the caller gave it (valid as long as the caller's text is); for a
// request on an open file, the name it was opened by (valid until the next
// request). A write that stores fewer bytes than asked fails with kNoRoom
// and the system's code for why; what it stored is in its `transferred`.
struct Result {
  Verb verb = Verb::kOpen;
  Cause cause = Cause::kNone;
  int code = 0;  // the system's own code (errno, Win32 error); 0 for a rule of ours
  std::string_view file;

  bool ok() const { return cause == Cause::kNone; }

  static Result Ok(Verb verb, std::string_view file = {}) { return {verb, Cause::kNone, 0, file}; }
  static Result Failed(Verb verb, Cause cause, int code, std::string_view file = {}) {
    return {verb, cause, code, file};
  }
};

// What the system tells of one file: a directory entry itself (a symbolic
// link is not followed), or an open file.
struct FileStatus {
  enum class Type : uint8_t { kRegular, kDirectory, kSymbolicLink, kOther };
  Type type = Type::kRegular;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // the last change of the data, in ns
  uint32_t owner = 0;    // user and group ids (0 where the system has none)
  uint32_t group = 0;
  uint32_t mode = 0;  // the permission bits (0666 or 0444 where the system has none)
  uint32_t links = 1;
  // The file may not be written or removed: its owner write bit is clear
  // (for every user, root included), or its read-only attribute is set.
  bool readOnly = false;
};

enum class OpenMode : uint8_t { kRead, kWrite };

// Who a new file belongs to and who may use it.
struct Ownership {
  // With `give`, the new file gets `owner` and `group` as far as the system
  // allows (when it refuses the owner, the group alone is tried; when it
  // refuses that too, both stay as they are) and exactly the permission bits
  // `mode`, whatever the umask. Without it, the file is the creator's, with
  // `mode` less the umask.
  bool give = false;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0600;
};

enum class LockState : uint8_t {
  kHeld,     // this process holds the lock
  kNoLocks,  // the file system has no locks: nothing is held
};

class Platform {
 public:
  virtual ~Platform() = default;

  // An existing regular file, to read or to write; an existing file is not
  // shortened. Nothing is opened through a name that is not the file
  // itself: a symbolic link answers kAccessDenied, and so, for writing, do a
  // read-only file and a file with another hard link (whose other name may
  // be outside the directory). Anything but a regular file (a directory, a
  // FIFO, a device) answers kAccessDenied.
  virtual Result Open(const char* name, OpenMode mode, int* handle) = 0;

  // A new file, open for reading and writing: kExists when the name is
  // taken, in any letter case. Where the file system cannot keep owners or
  // modes, the file has what the file system gives it; that is no failure.
  // A failure after the file was made removes it again.
  virtual Result Create(const char* name, const Ownership& ownership, int* handle) = 0;

  // `*transferred` is the number of bytes read; 0 at the end of the file.
  virtual Result Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) = 0;
  virtual Result Write(int handle, const void* data, uint32_t count, uint32_t* transferred) = 0;
  // Cuts the open file at its current position.
  virtual Result Truncate(int handle) = 0;
  // Writes the open file's data through to the device.
  virtual Result Flush(int handle) = 0;
  virtual Result Close(int handle) = 0;

  // Never replaces: onto an existing name, in any letter case, it answers
  // kExists and changes nothing.
  virtual Result Rename(const char* from, const char* to) = 0;

  // A read-only file and a directory answer kAccessDenied.
  virtual Result Remove(const char* name) = 0;

  // The status of the entry `name` stands for: the entry itself, or with
  // `followLink` what a symbolic link there points at. "" or "." is the
  // current directory. A missing entry answers kNotFound.
  virtual Result Status(const char* name, FileStatus* status, bool followLink = false) = 0;
  virtual Result Status(int handle, FileStatus* status) = 0;

  // Every entry name of `directory` ("" or "." for the current one), in
  // the directory's own order, without "." and "..". `names` is emptied
  // first. A missing directory (or a name that is not one) answers
  // kPathNotFound.
  virtual Result List(const char* directory, std::vector<std::string>* names) = 0;

  // Takes an exclusive lock on the directory that holds `name`, without
  // waiting, so that two runs never work on one directory at once. The lock
  // belongs to this process: the system drops it when the process ends, so
  // there is never a stale lock to clean up. Held by another process:
  // kLocked. One directory is held at a time: taking another lets the
  // previous one go once the new one is held; taking the same one again
  // changes nothing.
  virtual Result Lock(const char* name, LockState* state) = 0;
  // Lets the lock go (nothing when none is held).
  virtual void Unlock() = 0;

  // Writes the entries of the directory that holds `name` through to the
  // device, after files there were created, renamed or removed. Where the
  // system has no such request (Windows), its renames write through and
  // this does nothing.
  virtual Result SyncDirectory(const char* name) = 0;

  // Where relative names are taken from, as DOS shows it: the drive, a
  // colon, and the directory from the root with '\\' separators ("C:\\" at
  // the root, "C:\\MENU" below it). `drive` is 0 for the drive the program
  // works on, or a letter; a drive that is not there answers kInvalidDrive.
  virtual Result CurrentDirectory(char drive, std::string* path) = 0;

  // Whether the program's user may change the entry `name` stands for: a
  // file, rename and remove it (a read-only, immutable or append-only file,
  // or another user's in a sticky directory, may not be); a directory,
  // create, rename and remove its entries. Ok, or the failure that such a
  // change would meet (kAccessDenied, kWriteProtected, ...). Nothing is
  // changed.
  virtual Result MayChange(const char* name) = 0;

  // The user the program works as (0 for root; 0 where there are none).
  virtual uint32_t CurrentUser() = 0;
};

// The name of a verb, as logs and the fault injector show it: "open",
// "create", "read", ...
const char* VerbName(Verb verb);

// The system's own words for a code of a Result ("No space left on
// device"); "" for 0.
std::string SystemWords(int code);

}  // namespace platform
