// PosixPlatform: the DOS file and system services on POSIX calls, the
// platform of the product. Its owner (the program's start, a test) creates
// one and hands it down to whatever reaches the disk:
//
//   platform::PosixPlatform posix;
//
// Names are DOS names (see ResolveDosName in dos_errors.h); every failed call goes
// through the one errno table (MapErrno), so a request answers the DOS error
// that the DOS function of the same name would. A name without a directory
// part (the names of the run) is first tried in the spelling given by the
// operation itself; only when that finds nothing is the current directory
// asked for a case variant. While the platform holds the lock of the current
// directory (a run is under way there, and no other run changes it), that
// question goes to a listing of the directory that the platform reads once
// and keeps current with its own changes; otherwise the directory is read
// for it. Device-level failures go to the device-error handler in force on
// the platform; when it answers Ignore the request returns as if it had
// succeeded with nothing transferred.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/platform.h"

namespace platform {

// How a name without a directory part stands in the current directory.
enum class Listed : uint8_t {
  kNone,     // no entry equal to it, in any case
  kExact,    // an entry of exactly this spelling
  kVariant,  // no exact entry; the first entry equal to it ignoring case
};

// The names of the current directory by their upper-case spelling, each
// with its spellings on disk in directory order, for the case variants of
// bare names. Kept only while the platform holds the lock of the current
// directory: read at the first lookup after that, kept current by the
// platform's own changes (another run cannot change the directory
// meanwhile; another program that does is not seen), and dropped with the
// lock. Not kept, every lookup reads the directory. Internal to
// PosixPlatform.
class KeptNames {
 public:
  // How `name` stands in the current directory; the spelling of a variant
  // goes to `variant`, a buffer of NAME_MAX + 1 bytes. Several variants
  // without the exact spelling are told apart by the directory's own order,
  // which a listing kept from our own changes does not know: that case reads
  // the directory.
  Listed LookUp(std::string_view name, char* variant);
  void Keep(bool keep);
  // The directory as ListNames read it just now.
  void Take(const std::vector<std::string>& names);
  void Added(std::string_view name);
  void Removed(std::string_view name);
  // A change that the listing cannot follow: the next lookup reads again.
  void Forget() { read_ = false; }

 private:
  bool Read();
  bool keep_ = false;
  bool read_ = false;
  std::unordered_map<std::string, std::vector<std::string>> byUpperCase_;
};

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() = default;
  // Closes the directory held by LockDirectory, if any (a child made by fork
  // that destroys its copy leaves its parent's lock alone).
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  DosError FindFirst(const char* pattern, uint8_t attributeMask) override;
  DosError Delete(const char* name) override;
  DosError Rename(const char* oldName, const char* newName) override;
  DosError GetAttributes(const char* name, uint8_t* attributes) override;
  DosError Open(const char* name, Access access, int* handle) override;
  DosError Create(const char* name, int* handle) override;
  DosError CreateNew(const char* name, uint32_t mode, int* handle) override;
  DosError Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) override;
  DosError Write(int handle, const void* data, uint32_t count, uint32_t* transferred) override;
  DosError Close(int handle) override;
  DosError Commit(int handle) override;
  DosError CommitDirectory(const char* name) override;
  DosError ListNames(const char* directory, std::vector<std::string>* names) override;
  DosError LockDirectory(const char* name, bool* locked) override;
  void UnlockDirectory() override;
  DosError GetStatus(const char* name, FileStatus* status) override;
  DosError SetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) override;
  uint32_t CurrentUser() override;
  void DiskReset() override {}
  ExtendedError GetExtendedError() override { return ExtendedError{extended_}; }
  Version SystemVersion() override { return Version{5, 0}; }
  DosError GetCurrentDirectory(uint8_t drive, std::string* directory) override;
  uint8_t CurrentDrive() override { return 2; }

 private:
  DosError Succeed() {
    extended_ = 0;
    SetLastSystemError(0);
    return kNoError;
  }
  // A failure that is a DOS error of its own (not from errno).
  DosError Fail(DosError error, uint16_t extended = 0) {
    extended_ = extended != 0 ? extended : error;
    SetLastSystemError(0);
    return error;
  }
  // A failed call: the errno table decides. Device-level failures go to the
  // handler and then answer success; the caller has set its results to
  // "nothing transferred" beforehand.
  DosError FailErrno(int error, RequestKind kind = RequestKind::kOther,
                     const char* dosName = nullptr);
  // Whether any entry of `pattern`'s directory matches its last component
  // (with wildcards) and fits the mask.
  DosError FindMatch(const char* directory, std::string_view last, uint8_t attributeMask);
  // The rename itself, once the names are resolved and the new one is free.
  DosError RenameOnDisk(const char* from, const char* to, const char* newName);

  // Opens `path` with `flags`, refusing anything but a regular file (a FIFO
  // or a device would make reads wait or mean something else entirely). The
  // file is opened without waiting (O_NONBLOCK) and left so: on a regular
  // file the flag changes nothing. Answers the handle, or -1 with the errno
  // in `*error`.
  int OpenRegular(const char* path, int flags, mode_t mode, int* error);

  // Whether the handle was opened by this platform on a regular file, where
  // a read that delivers fewer bytes than asked has met the end of the file.
  void NoteHandle(int fd, bool regular) {
    if (fd >= 0 && fd < kTrackedHandles) regularHandle_[fd] = regular;
  }
  bool IsRegularHandle(int fd) const {
    return fd >= 0 && fd < kTrackedHandles && regularHandle_[fd];
  }

  static constexpr int kTrackedHandles = 1024;
  bool regularHandle_[kTrackedHandles] = {};

  // The names of the current directory while the lock of it is held.
  KeptNames names_;

  uint16_t extended_ = 0;
  // The handle whose last write stored fewer bytes than asked, and the errno
  // that cut it short (ENOSPC, EDQUOT, EFBIG), until the next write or close.
  struct ShortWrite {
    int handle = -1;
    int error = 0;
  } shortWrite_;
  // The directory held by LockDirectory: its descriptor (-1 when none) and
  // its identity, so that locking it again is known for the same lock.
  int lockFd_ = -1;
  dev_t lockDevice_ = 0;
  ino_t lockInode_ = 0;
};

}  // namespace platform
