// PosixPlatform: the platform seam on POSIX calls, the platform of the
// product on Linux. Its owner (the program's start, a test) creates one and
// hands it down to whatever reaches the disk.
//
// Names are DOS names. A name without a directory part (the names of the
// run) is first tried in the spelling given by the request itself; only
// when that finds nothing is the current directory asked for a case
// variant. While the platform holds the lock of the current directory (a
// run is under way there, and no other run changes it), that question goes
// to a listing of the directory that the platform reads once and keeps
// current with its own changes; otherwise the directory is read for it.
// Every failed call goes through the one errno table (errno_causes.h).
//
// What a file system cannot do is taken as it comes (FAT and NTFS as Linux
// mounts them): owners and modes it cannot keep stay as it gives them, a
// rename without replacing that it does not offer is made by a link, or by
// a plain rename once the new name is seen to be free, and a directory sync
// or a lock it does not know is no failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // The directory as List read it just now.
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

// Turns a DOS name into the Linux path it stands for, in `out` (a buffer
// of `outSize` bytes): strips a leading "C:" drive, takes '\\' or '/' as
// separators and gives every component that exists on disk in another case
// the spelling found on disk; components that do not exist keep theirs.
// kNone, or kInvalidDrive for another drive, kPathNotFound for a name too
// long.
Cause ResolveDosName(const char* dosName, char* out, size_t outSize);

class PosixPlatform final : public Platform {
 public:
  PosixPlatform();
  // Closes the directory held by Lock, if any (a child made by fork that
  // destroys its copy leaves its parent's lock alone).
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  Result Open(const char* name, OpenMode mode, int* handle) override;
  Result Create(const char* name, const Ownership& ownership, int* handle) override;
  Result Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) override;
  Result Write(int handle, const void* data, uint32_t count, uint32_t* transferred) override;
  Result Truncate(int handle) override;
  Result Flush(int handle) override;
  Result Close(int handle) override;
  Result Rename(const char* from, const char* to) override;
  Result Remove(const char* name) override;
  Result Status(const char* name, FileStatus* status, bool followLink = false) override;
  Result Status(int handle, FileStatus* status) override;
  Result List(const char* directory, std::vector<std::string>* names) override;
  Result Lock(const char* name, LockState* state) override;
  void Unlock() override;
  Result SyncDirectory(const char* name) override;
  Result CurrentDirectory(char drive, std::string* path) override;
  Result MayChange(const char* name) override;
  uint32_t CurrentUser() override;

 private:
  // A failed call on a name: the errno table decides, and a missing entry
  // under a missing directory is kPathNotFound.
  Result FailedOn(Verb verb, int error, const char* dosName);
  // A failed call on an open file.
  Result FailedOn(Verb verb, int error, int handle);
  Result OkOn(Verb verb, int handle) { return Result::Ok(verb, NameOf(handle)); }

  // The rename itself, once the names are resolved and the new one is free.
  Result RenameOnDisk(const char* from, const char* to, const char* newName);
  // Gives a new file its owner and mode as far as the file system keeps
  // them; the errno of a real refusal, else 0.
  int GiveOwnership(int fd, const Ownership& ownership);

  // The name each open handle was opened by, and whether it is a regular
  // file, where a read that delivers fewer bytes than asked has met the end
  // of the file.
  void NoteHandle(int fd, std::string_view name);
  void ForgetHandle(int fd);
  std::string_view NameOf(int fd) const;
  bool IsRegularHandle(int fd) const {
    return fd >= 0 && fd < kTrackedHandles && regularHandle_[fd];
  }

  static constexpr int kTrackedHandles = 1024;
  bool regularHandle_[kTrackedHandles] = {};
  std::vector<std::string> handleNames_;

  // The names of the current directory while the lock of it is held.
  KeptNames names_;

  // The directory held by Lock: its descriptor (-1 when none) and its
  // identity, so that locking it again is known for the same lock.
  int lockFd_ = -1;
  dev_t lockDevice_ = 0;
  ino_t lockInode_ = 0;
};

}  // namespace platform
