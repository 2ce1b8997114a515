// The DOS file and system services on POSIX calls (posix_platform.h).
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/posix_retry.h"

namespace platform {

namespace {

bool EntryExists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Whether a failed stat(2) of an entry's name says only that nothing is
// there (a dangling symlink, a name under a file). Any other errno (an I/O
// error, a symlink loop, no permission) is a failure of the request itself
// and is answered through the errno table, so that a device-level failure
// reaches the device-error handler instead of reading as a missing file.
bool MeansAbsent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The status of the entry at a path, as stat(2) gives it, with its errno (0
// when the stat succeeded).
struct Status {
  struct stat info;
  int error = 0;

  // Takes the status of `path`; true when there is one.
  bool Of(const char* path) {
    error = stat(path, &info) == 0 ? 0 : errno;
    return error == 0;
  }
  bool IsDirectory() const { return error == 0 && S_ISDIR(info.st_mode); }
  bool IsReadOnly() const { return error == 0 && (info.st_mode & S_IWUSR) == 0; }
};

// Whether the entry at `path`, whose status (after following a link) is
// `status`, is anything but a file with this one name: a symbolic link, or
// a file with other hard links. Nothing is written through such a name.
bool NotTheFileItself(const char* path, const Status& status) {
  struct stat own;
  if (lstat(path, &own) == 0 && S_ISLNK(own.st_mode)) return true;
  return status.error == 0 && S_ISREG(status.info.st_mode) && status.info.st_nlink > 1;
}

// Reads the current directory for `name`: the exact entry if there is one,
// else the first entry equal to it ignoring case, in the directory's own
// order, whose spelling goes to `variant` (NAME_MAX + 1 bytes).
Listed ScanForName(std::string_view name, char* variant) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return Listed::kNone;
  Listed found = Listed::kNone;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (entryName == name) {
      found = Listed::kExact;
      break;
    }
    if (found == Listed::kNone && EqualIgnoringCase(entryName, name)) {
      std::memcpy(variant, entry->d_name, entryName.size() + 1);
      found = Listed::kVariant;
    }
  }
  closedir(dir);
  return found;
}

// The path on disk of the entry that a DOS name stands for, found once per
// request.
//
// A bare name (BareName: the names of the run) is first tried in the
// spelling given: `present` is the request's own look at a path (a stat, an
// open, ...) and answers whether it found the entry there. When it did not,
// the names of the current directory are asked for a case variant; with one,
// `present` is tried once more on its spelling, which is then the path
// whatever that look finds. Every other name is turned into a path by
// ResolveDosName, which gives each component its spelling on disk already,
// and `present` looks at that path once.
class EntryPath {
 public:
  explicit EntryPath(KeptNames& names) : names_(names) {}

  // Answers 0, or the DOS error of a name that cannot be resolved (15 for
  // another drive, 3 for one too long), `present` then not called.
  template <typename Present>
  DosError Resolve(const char* dosName, Present present) {
    if (const char* bare = BareName(dosName)) {
      path_ = bare;
      bare_ = true;
      if (present(path_)) {
        listed_ = Listed::kExact;
        return kNoError;
      }
      listed_ = std::strlen(bare) > NAME_MAX ? Listed::kNone : names_.LookUp(bare, variant_);
      if (listed_ == Listed::kVariant) {
        path_ = variant_;
        present(path_);
      }
      return kNoError;
    }
    DosError error = ResolveDosName(dosName, resolved_, sizeof resolved_);
    if (error != kNoError) return error;
    path_ = resolved_;
    bare_ = false;
    listed_ = present(path_) ? Listed::kExact : Listed::kNone;
    return kNoError;
  }

  const char* path() const { return path_; }
  // Whether the name was bare: its path has no directory part.
  bool bare() const { return bare_; }
  // kExact when `present` found the entry at the spelling given (or at the
  // resolved path); for a bare name it did not find, what the names said.
  Listed listed() const { return listed_; }

 private:
  KeptNames& names_;
  const char* path_ = nullptr;
  bool bare_ = false;
  Listed listed_ = Listed::kNone;
  char variant_[NAME_MAX + 1];
  char resolved_[PATH_MAX];
};

// For the requests that look at an entry's status: `status` takes it.
auto TakeStatus(Status& status) {
  return [&status](const char* path) { return status.Of(path); };
}
// For the requests that act on a name without looking first.
constexpr auto kNoLook = [](const char*) { return true; };
// For the requests that ask whether any entry of the name is there.
constexpr auto kAnyEntry = [](const char* path) { return EntryExists(path); };

bool FitsMask(const struct stat& info, uint8_t attributeMask) {
  if (S_ISREG(info.st_mode)) return true;
  return S_ISDIR(info.st_mode) && (attributeMask & kAttrDirectory) != 0;
}

// The directory that holds the entry a DOS name stands for, opened for
// CommitDirectory and LockDirectory. Answers the descriptor, or -1 with the
// DOS error of a name that cannot be resolved in `*nameError` (0 when open
// failed: see errno).
int OpenDirectoryOf(KeptNames& names, const char* name, DosError* nameError) {
  EntryPath entry(names);
  *nameError = entry.Resolve(name, kNoLook);
  if (*nameError != kNoError) return -1;
  // A bare name's entry is in the current directory, whatever its spelling.
  char directory[PATH_MAX];
  DirectoryOf(entry.path(), directory, sizeof directory);
  return RetryOnInterrupt([&] { return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// Tells `names` what a request changed: the entry `gone` no longer there,
// the entry `came` there now (either may be nullptr). A change made through
// a name with a directory part may have been in the current directory all
// the same: the names are then read again.
void NoteChange(KeptNames& names, const EntryPath* gone, const EntryPath* came) {
  if ((gone != nullptr && !gone->bare()) || (came != nullptr && !came->bare())) {
    names.Forget();
    return;
  }
  if (gone != nullptr) names.Removed(gone->path());
  if (came != nullptr) names.Added(came->path());
}

}  // namespace

Listed KeptNames::LookUp(std::string_view name, char* variant) {
  if (!keep_ || (!read_ && !Read())) return ScanForName(name, variant);
  auto found = byUpperCase_.find(AsciiUpper(name));
  if (found == byUpperCase_.end()) return Listed::kNone;
  const std::vector<std::string>& spellings = found->second;
  for (const std::string& spelling : spellings) {
    if (spelling == name) return Listed::kExact;
  }
  if (spellings.size() > 1) return ScanForName(name, variant);
  std::memcpy(variant, spellings[0].c_str(), spellings[0].size() + 1);
  return Listed::kVariant;
}

void KeptNames::Keep(bool keep) {
  keep_ = keep;
  read_ = false;
  byUpperCase_.clear();
}

bool KeptNames::Read() {
  byUpperCase_.clear();
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") byUpperCase_[AsciiUpper(name)].emplace_back(name);
  }
  closedir(dir);
  read_ = true;
  return true;
}

void KeptNames::Take(const std::vector<std::string>& names) {
  if (!keep_) return;
  byUpperCase_.clear();
  for (const std::string& name : names) byUpperCase_[AsciiUpper(name)].push_back(name);
  read_ = true;
}

void KeptNames::Added(std::string_view name) {
  if (!read_) return;
  std::vector<std::string>& spellings = byUpperCase_[AsciiUpper(name)];
  for (const std::string& spelling : spellings) {
    if (spelling == name) return;
  }
  spellings.emplace_back(name);
}

void KeptNames::Removed(std::string_view name) {
  if (!read_) return;
  auto found = byUpperCase_.find(AsciiUpper(name));
  if (found == byUpperCase_.end()) return;
  std::erase(found->second, name);
  if (found->second.empty()) byUpperCase_.erase(found);
}

PosixPlatform::~PosixPlatform() {
  // Closed, not unlocked: the lock goes with the last descriptor of it, so
  // a child made by fork that ends leaves the parent's lock held.
  if (lockFd_ >= 0) close(lockFd_);
}

DosError PosixPlatform::FailErrno(int error, RequestKind kind, const char* dosName) {
  ErrnoOutcome outcome = MapErrno(error, kind, dosName);
  DosError answer = kNoError;
  if (!outcome.device) {
    answer = Fail(outcome.error, outcome.extended);
  } else if (GetDeviceErrorHandler() == nullptr) {
    answer = Fail(kAccessDenied, kExtendedNoHandler);
  }
  SetLastSystemError(error);
  if (answer != kNoError) return answer;
  extended_ = outcome.extended;
  RaiseDeviceError(outcome.deviceCode, /*isDisk=*/true);
  return kNoError;
}

int PosixPlatform::OpenRegular(const char* path, int flags, mode_t mode, int* error) {
  int fd = RetryOnInterrupt([&] { return open(path, flags | O_CLOEXEC | O_NONBLOCK, mode); });
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = EACCES;
    return -1;
  }
  NoteHandle(fd, true);
  return fd;
}

DosError PosixPlatform::FindFirst(const char* pattern, uint8_t attributeMask) {
  Status status;
  EntryPath entry(names_);
  DosError nameError = entry.Resolve(pattern, [&status](const char* path) {
    // Only a name that is not there is looked for in another case.
    return status.Of(path) || !MeansAbsent(status.error);
  });
  if (nameError != kNoError) return Fail(nameError);
  const char* path = entry.path();
  const char* slash = std::strrchr(path, '/');
  std::string_view last = slash == nullptr ? path : slash + 1;
  if (last.empty()) return Fail(kPathNotFound);

  char directory[PATH_MAX];
  DirectoryOf(path, directory, sizeof directory);
  if (HasWildcard(last)) return FindMatch(directory, last, attributeMask);
  if (status.error == 0) {
    return FitsMask(status.info, attributeMask) ? Succeed() : Fail(kFileNotFound);
  }
  // Nothing at all at a path may mean that its directory is missing. (A bare
  // name's directory is the current one.)
  if (!entry.bare() && !EntryExists(path)) {
    Status parent;
    parent.Of(directory);
    return parent.IsDirectory() ? Fail(kFileNotFound) : Fail(kPathNotFound);
  }
  if (!MeansAbsent(status.error)) return FailErrno(status.error, RequestKind::kOther, pattern);
  return Fail(kFileNotFound);
}

DosError PosixPlatform::FindMatch(const char* directory, std::string_view last,
                                  uint8_t attributeMask) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    int error = errno;
    if (MeansAbsent(error)) return Fail(kPathNotFound);
    return FailErrno(error);
  }
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!DosPatternMatches(last, name)) continue;
    char candidate[PATH_MAX];
    if (std::snprintf(candidate, sizeof candidate, "%s/%s", directory, entry->d_name) >=
        static_cast<int>(sizeof candidate)) {
      continue;
    }
    struct stat info;
    if (stat(candidate, &info) == 0 && FitsMask(info, attributeMask)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found ? Succeed() : Fail(kFileNotFound);
}

DosError PosixPlatform::Delete(const char* name) {
  Status status;
  EntryPath entry(names_);
  if (DosError error = entry.Resolve(name, TakeStatus(status))) return Fail(error);
  // Nothing of that name in any case: the unlink could only fail so.
  if (entry.bare() && entry.listed() == Listed::kNone && status.error == ENOENT) {
    return FailErrno(ENOENT, RequestKind::kOther, name);
  }
  // Our own check: root could otherwise remove a read-only file.
  if (status.IsDirectory() || status.IsReadOnly()) return Fail(kAccessDenied);
  if (unlink(entry.path()) != 0) return FailErrno(errno, RequestKind::kOther, name);
  NoteChange(names_, &entry, nullptr);
  return Succeed();
}

DosError PosixPlatform::Rename(const char* oldName, const char* newName) {
  EntryPath from(names_), to(names_);
  if (DosError error = from.Resolve(oldName, kAnyEntry)) return Fail(error);
  if (DosError error = to.Resolve(newName, kAnyEntry)) return Fail(error);
  if (from.listed() == Listed::kNone) return FailErrno(ENOENT, RequestKind::kOther, oldName);
  // The new name is taken in any spelling: a bare name's case variant is in
  // the listing, and ResolveDosName gave any other its spelling on disk.
  if (to.listed() != Listed::kNone) return Fail(kAccessDenied);
  DosError error = RenameOnDisk(from.path(), to.path(), newName);
  if (error == kNoError) NoteChange(names_, &from, &to);
  return error;
}

DosError PosixPlatform::RenameOnDisk(const char* from, const char* to, const char* newName) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return Succeed();
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    return FailErrno(error, RequestKind::kOther, error == ENOENT ? newName : nullptr);
  }
  // The file system cannot rename without replacing: a hard link never
  // replaces, so link the new name and then drop the old one.
  if (link(from, to) == 0) {
    if (unlink(from) != 0) {
      error = errno;
      unlink(to);
      return FailErrno(error);
    }
    return Succeed();
  }
  error = errno;
  if (error == EEXIST) return Fail(kAccessDenied);
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) return FailErrno(error);
  // No hard links either (or a directory): the existence test above is the
  // best this file system allows.
  if (EntryExists(to)) return Fail(kAccessDenied);
  if (rename(from, to) != 0) return FailErrno(errno, RequestKind::kOther, newName);
  return Succeed();
}

DosError PosixPlatform::GetAttributes(const char* name, uint8_t* attributes) {
  *attributes = 0;
  Status status;
  EntryPath entry(names_);
  if (DosError error = entry.Resolve(name, TakeStatus(status))) return Fail(error);
  if (status.error != 0) return FailErrno(status.error, RequestKind::kOther, name);
  *attributes = status.IsDirectory() ? kAttrDirectory : kAttrArchive;
  if (status.IsReadOnly()) *attributes |= kAttrReadOnly;
  return Succeed();
}

DosError PosixPlatform::Open(const char* name, Access access, int* handle) {
  *handle = -1;
  const bool writing = access == Access::kWrite;
  // Our own check before a file is opened for writing: root could otherwise
  // write to a read-only file, and nothing is written through a link. Reading
  // is tried at once; a directory or anything else that is not a regular file
  // is refused once open, with the same answer.
  bool refused = false;
  int fd = -1;
  int error = 0;
  EntryPath entry(names_);
  DosError nameError = entry.Resolve(name, [&](const char* path) {
    Status status;
    refused = writing && status.Of(path) &&
              (status.IsDirectory() || status.IsReadOnly() || NotTheFileItself(path, status));
    if (!refused) {
      fd = OpenRegular(path, writing ? O_WRONLY | O_NOFOLLOW : O_RDONLY, 0, &error);
    }
    return refused || fd >= 0;
  });
  if (nameError != kNoError) return Fail(nameError);
  if (refused) return Fail(kAccessDenied);
  if (fd < 0) return FailErrno(error, RequestKind::kOther, name);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::Create(const char* name, int* handle) {
  *handle = -1;
  // An existing file (a case variant too) is the file emptied; a directory
  // or a read-only file is refused.
  Status status;
  EntryPath entry(names_);
  if (DosError error = entry.Resolve(name, TakeStatus(status))) return Fail(error);
  if (status.IsDirectory() || status.IsReadOnly() || NotTheFileItself(entry.path(), status)) {
    return Fail(kAccessDenied);
  }
  int error = 0;
  int fd = OpenRegular(entry.path(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, &error);
  if (fd < 0) return FailErrno(error, RequestKind::kCreate, name);
  if (entry.listed() == Listed::kNone) NoteChange(names_, nullptr, &entry);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::CreateNew(const char* name, uint32_t mode, int* handle) {
  *handle = -1;
  EntryPath entry(names_);
  if (DosError error = entry.Resolve(name, kAnyEntry)) return Fail(error);
  // An existing case variant counts as the same name.
  if (entry.listed() != Listed::kNone) return Fail(kAccessDenied, kExtendedFileExists);
  // O_EXCL creates a new regular file or nothing: no status to check.
  int fd = RetryOnInterrupt([&] {
    return open(entry.path(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  });
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return Fail(kAccessDenied, kExtendedFileExists);
    return FailErrno(error, RequestKind::kCreate, name);
  }
  NoteHandle(fd, true);
  NoteChange(names_, nullptr, &entry);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  uint32_t done = 0;
  // A regular file delivers fewer bytes than asked only at its end: no
  // further read is needed to learn that. Other handles are read until the
  // count is met or a read delivers nothing.
  const bool regular = IsRegularHandle(handle);
  while (done < count) {
    ssize_t n = RetryOnInterrupt(
        [&] { return read(handle, static_cast<char*>(buffer) + done, count - done); });
    if (n < 0) return FailErrno(errno);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (regular) break;
  }
  *transferred = done;
  return Succeed();
}

DosError PosixPlatform::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  shortWrite_ = {};
  if (count == 0) {
    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) return FailErrno(errno);
    if (RetryOnInterrupt([&] { return ftruncate(handle, position); }) != 0) {
      return FailErrno(errno);
    }
    return Succeed();
  }
  uint32_t done = 0;
  int shortBy = 0;
  while (done < count) {
    ssize_t n = RetryOnInterrupt(
        [&] { return write(handle, static_cast<const char*>(data) + done, count - done); });
    if (n < 0) {
      int error = errno;
      // Disk full, or the file-size limit reached (a write that crosses it
      // stores the bytes below it, the next one fails): the bytes stored so
      // far are the answer.
      if (MapErrno(error, RequestKind::kWrite, nullptr).shortWrite) {
        shortBy = error;
        break;
      }
      return FailErrno(error, RequestKind::kWrite);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *transferred = done;
  Succeed();
  // The system's reason for a short write, for the report of it.
  if (shortBy != 0) {
    SetLastSystemError(shortBy);
    shortWrite_ = {handle, shortBy};
  }
  return kNoError;
}

DosError PosixPlatform::Close(int handle) {
  NoteHandle(handle, false);
  // The reason a write on this handle was cut short stays the last system
  // error: the report of the short write comes after the close.
  const int shortBy = shortWrite_.handle == handle ? shortWrite_.error : 0;
  shortWrite_ = {};
  // close(2) is not retried after EINTR: Linux has released the handle.
  if (close(handle) != 0 && errno != EINTR) return FailErrno(errno);
  Succeed();
  SetLastSystemError(shortBy);
  return kNoError;
}

DosError PosixPlatform::Commit(int handle) {
  // A handle that cannot be synced (a pipe, a terminal) has nothing to write
  // through.
  if (RetryOnInterrupt([&] { return fsync(handle); }) != 0 && errno != EINVAL && errno != EROFS) {
    return FailErrno(errno);
  }
  return Succeed();
}

DosError PosixPlatform::CommitDirectory(const char* name) {
  DosError nameError = kNoError;
  int fd = OpenDirectoryOf(names_, name, &nameError);
  if (nameError != kNoError) return Fail(nameError);
  if (fd < 0) return FailErrno(errno, RequestKind::kOther, name);
  int result = RetryOnInterrupt([&] { return fsync(fd); });
  int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) return FailErrno(error);
  return Succeed();
}

DosError PosixPlatform::ListNames(const char* directory, std::vector<std::string>* names) {
  names->clear();
  // "" and "." resolve to the current directory.
  EntryPath entry(names_);
  if (DosError error = entry.Resolve(directory, kAnyEntry)) return Fail(error);
  DIR* dir = RetryOnInterrupt([&] { return opendir(entry.path()); });
  if (dir == nullptr) {
    int error = errno;
    if (MeansAbsent(error)) return Fail(kPathNotFound);
    return FailErrno(error);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* found = readdir(dir);
    if (found == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(found->d_name);
    if (name == "." || name == "..") continue;
    try {
      names->emplace_back(name);
    } catch (const std::bad_alloc&) {
      closedir(dir);
      names->clear();
      return Fail(kNotEnoughMemory);
    }
  }
  closedir(dir);
  if (error != 0) {
    names->clear();
    return FailErrno(error);
  }
  if (std::strcmp(entry.path(), ".") == 0) names_.Take(*names);
  return Succeed();
}

DosError PosixPlatform::LockDirectory(const char* name, bool* locked) {
  *locked = false;
  DosError nameError = kNoError;
  int fd = OpenDirectoryOf(names_, name, &nameError);
  if (nameError != kNoError) return Fail(nameError);
  if (fd < 0) return FailErrno(errno, RequestKind::kOther, name);
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  if (known && lockFd_ >= 0 && info.st_dev == lockDevice_ && info.st_ino == lockInode_) {
    // Held already: a second lock of ours would only conflict with the first.
    close(fd);
    *locked = true;
    return Succeed();
  }
  // flock(2) belongs to the open file description: another run's lock
  // conflicts, and the lock goes when the last descriptor of it is closed,
  // at the latest when the process ends.
  if (RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return Fail(kAccessDenied, kExtendedLockViolation);
    // A file system without locks: the run goes on unguarded.
    if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return Succeed();
    return FailErrno(error);
  }
  UnlockDirectory();
  lockFd_ = fd;
  lockDevice_ = known ? info.st_dev : 0;
  lockInode_ = known ? info.st_ino : 0;
  *locked = true;
  // The lock of the current directory: from here on no other run changes
  // it, so its names are kept rather than read for every lookup.
  struct stat current;
  names_.Keep(known && stat(".", &current) == 0 && current.st_dev == info.st_dev &&
              current.st_ino == info.st_ino);
  return Succeed();
}

void PosixPlatform::UnlockDirectory() {
  if (lockFd_ < 0) return;
  names_.Keep(false);
  // Unlocked explicitly: a child made by fork shares the descriptor's lock.
  flock(lockFd_, LOCK_UN);
  close(lockFd_);
  lockFd_ = -1;
}

DosError PosixPlatform::GetStatus(const char* name, FileStatus* status) {
  *status = FileStatus();
  struct stat info;
  int error = 0;
  EntryPath entry(names_);
  DosError nameError = entry.Resolve(name, [&](const char* path) {
    error = lstat(path, &info) == 0 ? 0 : errno;
    return error == 0 || !MeansAbsent(error);
  });
  if (nameError != kNoError) return Fail(nameError);
  if (error != 0) return FailErrno(error, RequestKind::kOther, name);
  using Type = FileStatus::Type;
  status->type = S_ISREG(info.st_mode)   ? Type::kRegular
                 : S_ISDIR(info.st_mode) ? Type::kDirectory
                 : S_ISLNK(info.st_mode) ? Type::kSymbolicLink
                                         : Type::kOther;
  status->device = info.st_dev;
  status->inode = info.st_ino;
  status->size = static_cast<uint64_t>(info.st_size);
  status->modified =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status->owner = info.st_uid;
  status->group = info.st_gid;
  status->mode = info.st_mode & 07777;
  status->links = static_cast<uint32_t>(info.st_nlink);
  return Succeed();
}

DosError PosixPlatform::SetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) {
  // Only root may give a file away; any user may give it a group of their
  // own. What the system refuses stays as it is.
  if (fchown(handle, owner, group) != 0) {
    int error = errno;
    if (error != EPERM) return FailErrno(error);
    if (fchown(handle, static_cast<uid_t>(-1), group) != 0 && errno != EPERM) {
      return FailErrno(errno);
    }
  }
  if (fchmod(handle, static_cast<mode_t>(mode & 07777)) != 0) return FailErrno(errno);
  return Succeed();
}

uint32_t PosixPlatform::CurrentUser() {
  return geteuid();
}

DosError PosixPlatform::GetCurrentDirectory(uint8_t drive, std::string* directory) {
  directory->clear();
  // Function 47h numbers drives from 1 (A:); 0 is the current drive, C:.
  if (drive != 0 && drive != 3) return Fail(kInvalidDrive);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return FailErrno(errno);
  const char* start = cwd;
  while (*start == '/') ++start;
  directory->assign(start);
  while (!directory->empty() && directory->back() == '/') directory->pop_back();
  for (char& c : *directory) {
    if (c == '/') c = '\\';
  }
  return Succeed();
}

}  // namespace platform
