// The platform seam on POSIX calls (posix_platform.h).
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/errno_causes.h"
#include "platform/posix_retry.h"

namespace platform {

namespace {

bool EntryExists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Whether a failed stat(2) of an entry's name says only that nothing is
// there (a dangling symlink, a name under a file). Any other errno (an I/O
// error, a symlink loop, no permission) is a failure of the request itself.
bool MeansAbsent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The status of the entry at a path, as lstat(2) gives it, with its errno
// (0 when there is one).
struct EntryStatus {
  struct stat info;
  int error = 0;

  bool Of(const char* path) {
    error = lstat(path, &info) == 0 ? 0 : errno;
    return error == 0;
  }
  bool IsDirectory() const { return error == 0 && S_ISDIR(info.st_mode); }
  bool IsLink() const { return error == 0 && S_ISLNK(info.st_mode); }
  bool IsReadOnly() const { return error == 0 && (info.st_mode & S_IWUSR) == 0; }
  // Anything but a file with this one name: nothing is written through it.
  bool NotTheFileItself() const {
    return IsLink() || (error == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1);
  }
};

FileStatus StatusOf(const struct stat& info) {
  FileStatus status;
  using Type = FileStatus::Type;
  status.type = S_ISREG(info.st_mode)   ? Type::kRegular
                : S_ISDIR(info.st_mode) ? Type::kDirectory
                : S_ISLNK(info.st_mode) ? Type::kSymbolicLink
                                        : Type::kOther;
  status.device = info.st_dev;
  status.inode = info.st_ino;
  status.size = static_cast<uint64_t>(info.st_size);
  status.modified =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.owner = info.st_uid;
  status.group = info.st_gid;
  status.mode = info.st_mode & 07777;
  status.links = static_cast<uint32_t>(info.st_nlink);
  status.readOnly = (info.st_mode & S_IWUSR) == 0;
  return status;
}

// Replaces the component at out[start, start + length) by the spelling of
// the first entry of its directory equal to it ignoring case, if any.
void FindCaseVariant(char* out, size_t start, size_t length) {
  char directory[PATH_MAX];
  if (start == 0) {
    std::strcpy(directory, ".");
  } else if (start == 1) {
    std::strcpy(directory, "/");  // out is "/component"
  } else {
    std::memcpy(directory, out, start - 1);
    directory[start - 1] = '\0';
  }
  DIR* dir = opendir(directory);
  if (dir == nullptr) return;
  std::string_view wanted(out + start, length);
  while (dirent* entry = readdir(dir)) {
    if (EqualIgnoringCase(entry->d_name, wanted)) {
      std::memcpy(out + start, entry->d_name, length);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

Cause ResolveDosName(const char* dosName, char* out, size_t outSize) {
  if (DriveError(dosName) != kNoError) return Cause::kInvalidDrive;
  const char* p = dosName + DriveLength(dosName);
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 >= outSize) return false;
    out[length++] = c;
    return true;
  };
  if (IsSeparator(*p)) {
    if (!put('/')) return Cause::kPathNotFound;
    while (IsSeparator(*p)) ++p;
  }
  bool first = true;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    if (!first && !put('/')) return Cause::kPathNotFound;
    first = false;
    size_t start = length;
    for (const char* c = p; c != end; ++c) {
      if (!put(*c)) return Cause::kPathNotFound;
    }
    out[length] = '\0';
    std::string_view component(out + start, length - start);
    if (component != "." && component != ".." && !HasWildcard(component) && !EntryExists(out)) {
      FindCaseVariant(out, start, length - start);
    }
    p = end;
    while (IsSeparator(*p)) ++p;
  }
  if (length == 0 && !put('.')) return Cause::kPathNotFound;
  out[length] = '\0';
  return Cause::kNone;
}

namespace {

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

  // kNone, or the cause of a name that cannot be resolved (another drive,
  // one too long); `present` is then not called.
  template <typename Present>
  Cause Resolve(const char* dosName, Present present) {
    if (const char* bare = BareName(dosName)) {
      path_ = bare;
      bare_ = true;
      if (present(path_)) {
        listed_ = Listed::kExact;
        return Cause::kNone;
      }
      listed_ = std::strlen(bare) > NAME_MAX ? Listed::kNone : names_.LookUp(bare, variant_);
      if (listed_ == Listed::kVariant) {
        path_ = variant_;
        present(path_);
      }
      return Cause::kNone;
    }
    Cause cause = ResolveDosName(dosName, resolved_, sizeof resolved_);
    if (cause != Cause::kNone) return cause;
    path_ = resolved_;
    bare_ = false;
    listed_ = present(path_) ? Listed::kExact : Listed::kNone;
    return Cause::kNone;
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
auto TakeStatus(EntryStatus& status) {
  return [&status](const char* path) { return status.Of(path); };
}
// For the requests that act on a name without looking first.
constexpr auto kNoLook = [](const char*) { return true; };
// For the requests that ask whether any entry of the name is there.
constexpr auto kAnyEntry = [](const char* path) { return EntryExists(path); };

// The directory that holds the entry a DOS name stands for, opened for
// SyncDirectory and Lock. Answers the descriptor, or -1 with the cause of a
// name that cannot be resolved in `*nameCause` (kNone when open failed:
// see errno).
int OpenDirectoryOf(KeptNames& names, const char* name, Cause* nameCause) {
  EntryPath entry(names);
  *nameCause = entry.Resolve(name, kNoLook);
  if (*nameCause != Cause::kNone) return -1;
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

// A file system that cannot keep what was asked of it answers so: it has
// no such operation, or no owners or modes to give.
bool NotKeptHere(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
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
  // A name the listing holds in another spelling only: the file system found
  // the entry by it all the same (FAT folds case), so the entry that went is
  // one of those spellings, which only a new listing can tell.
  if (std::find(found->second.begin(), found->second.end(), name) == found->second.end()) {
    Forget();
    return;
  }
  std::erase(found->second, name);
  if (found->second.empty()) byUpperCase_.erase(found);
}

PosixPlatform::PosixPlatform() : handleNames_(kTrackedHandles) {}

PosixPlatform::~PosixPlatform() {
  // Closed, not unlocked: the lock goes with the last descriptor of it, so
  // a child made by fork that ends leaves the parent's lock held.
  if (lockFd_ >= 0) close(lockFd_);
}

void PosixPlatform::NoteHandle(int fd, std::string_view name) {
  if (fd < 0 || fd >= kTrackedHandles) return;
  regularHandle_[fd] = true;
  handleNames_[static_cast<size_t>(fd)].assign(name);
}

void PosixPlatform::ForgetHandle(int fd) {
  if (fd >= 0 && fd < kTrackedHandles) regularHandle_[fd] = false;
}

std::string_view PosixPlatform::NameOf(int fd) const {
  if (fd < 0 || fd >= kTrackedHandles) return {};
  return handleNames_[static_cast<size_t>(fd)];
}

Result PosixPlatform::FailedOn(Verb verb, int error, const char* dosName) {
  Cause cause = CauseOfErrno(error);
  // A name without a directory part is in the current directory, which
  // exists: the file is missing. Any other may be under a missing directory.
  if (cause == Cause::kNotFound && dosName != nullptr && HasDirectoryPart(dosName)) {
    char path[PATH_MAX], directory[PATH_MAX];
    struct stat info;
    if (ResolveDosName(dosName, path, sizeof path) == Cause::kNone) {
      DirectoryOf(path, directory, sizeof directory);
      if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) cause = Cause::kPathNotFound;
    }
  }
  return Result::Failed(verb, cause, error, dosName != nullptr ? dosName : "");
}

Result PosixPlatform::FailedOn(Verb verb, int error, int handle) {
  return Result::Failed(verb, CauseOfErrno(error), error, NameOf(handle));
}

Result PosixPlatform::Open(const char* name, OpenMode mode, int* handle) {
  *handle = -1;
  const bool writing = mode == OpenMode::kWrite;
  // Our own check before a file is opened for writing: root could otherwise
  // write to a read-only file. Nothing is opened through a symbolic link
  // (O_NOFOLLOW), nor written through another hard link; anything that is
  // not a regular file is refused once open (a FIFO or a device would make
  // reads wait or mean something else entirely: O_NONBLOCK, which changes
  // nothing on a regular file, keeps the open itself from waiting).
  bool refused = false;
  int fd = -1;
  int error = 0;
  EntryPath entry(names_);
  Cause nameCause = entry.Resolve(name, [&](const char* path) {
    // Reading needs no look first: the open itself follows no link, and
    // the handle is checked once open.
    EntryStatus status;
    refused = writing && status.Of(path) &&
              (!S_ISREG(status.info.st_mode) || status.IsReadOnly() || status.NotTheFileItself());
    if (refused) return true;
    fd = RetryOnInterrupt([&] {
      return open(path, (writing ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
    error = fd < 0 ? errno : 0;
    return fd >= 0 || !MeansAbsent(error);
  });
  if (nameCause != Cause::kNone) return Result::Failed(Verb::kOpen, nameCause, 0, name);
  if (refused) return Result::Failed(Verb::kOpen, Cause::kAccessDenied, 0, name);
  if (fd < 0) {
    // ELOOP: a symbolic link put there since the look.
    if (error == ELOOP) return Result::Failed(Verb::kOpen, Cause::kAccessDenied, error, name);
    return FailedOn(Verb::kOpen, error, name);
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Result::Failed(Verb::kOpen, Cause::kAccessDenied, 0, name);
  }
  NoteHandle(fd, name);
  *handle = fd;
  return Result::Ok(Verb::kOpen, name);
}

int PosixPlatform::GiveOwnership(int fd, const Ownership& ownership) {
  if (!ownership.give) return 0;
  // Only root may give a file away; any user may give it a group of their
  // own. What the system refuses stays as it is. A file system without
  // owners (FAT, NTFS without a user mapping) refuses them all: root is then
  // refused too, and the file keeps what the file system gives it.
  if (fchown(fd, ownership.owner, ownership.group) != 0) {
    int error = errno;
    if (!NotKeptHere(error) && error != EPERM) return error;
    if (error == EPERM && geteuid() != 0 &&
        fchown(fd, static_cast<uid_t>(-1), ownership.group) != 0 && errno != EPERM &&
        !NotKeptHere(errno)) {
      return errno;
    }
  }
  // The file is ours: a file system that refuses its owner the mode has no
  // modes to give.
  if (fchmod(fd, static_cast<mode_t>(ownership.mode & 07777)) != 0) {
    int error = errno;
    if (!NotKeptHere(error) && error != EPERM) return error;
  }
  return 0;
}

Result PosixPlatform::Create(const char* name, const Ownership& ownership, int* handle) {
  *handle = -1;
  EntryPath entry(names_);
  Cause nameCause = entry.Resolve(name, kAnyEntry);
  if (nameCause != Cause::kNone) return Result::Failed(Verb::kCreate, nameCause, 0, name);
  // An existing case variant counts as the same name.
  if (entry.listed() != Listed::kNone) {
    return Result::Failed(Verb::kCreate, Cause::kExists, EEXIST, name);
  }
  // O_EXCL creates a new regular file or nothing, and follows no link. A
  // file given away is made for its creator alone until it is.
  const mode_t mode = static_cast<mode_t>((ownership.give ? 0600 : ownership.mode) & 07777);
  int fd = RetryOnInterrupt(
      [&] { return open(entry.path(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return Result::Failed(Verb::kCreate, Cause::kExists, error, name);
    return FailedOn(Verb::kCreate, error, name);
  }
  if (int error = GiveOwnership(fd, ownership)) {
    close(fd);
    unlink(entry.path());
    return FailedOn(Verb::kCreate, error, name);
  }
  NoteHandle(fd, name);
  NoteChange(names_, nullptr, &entry);
  *handle = fd;
  return Result::Ok(Verb::kCreate, name);
}

Result PosixPlatform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  uint32_t done = 0;
  // A regular file delivers fewer bytes than asked only at its end: no
  // further read is needed to learn that. Other handles are read until the
  // count is met or a read delivers nothing.
  const bool regular = IsRegularHandle(handle);
  while (done < count) {
    ssize_t n = RetryOnInterrupt(
        [&] { return read(handle, static_cast<char*>(buffer) + done, count - done); });
    if (n < 0) return FailedOn(Verb::kRead, errno, handle);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (regular) break;
  }
  *transferred = done;
  return OkOn(Verb::kRead, handle);
}

Result PosixPlatform::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = RetryOnInterrupt(
        [&] { return write(handle, static_cast<const char*>(data) + done, count - done); });
    if (n < 0) {
      // Disk full, or the file-size limit reached (a write that crosses it
      // stores the bytes below it, the next one fails): the bytes stored so
      // far are the answer, with the reason.
      *transferred = done;
      return FailedOn(Verb::kWrite, errno, handle);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *transferred = done;
  return OkOn(Verb::kWrite, handle);
}

Result PosixPlatform::Truncate(int handle) {
  off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0) return FailedOn(Verb::kTruncate, errno, handle);
  if (RetryOnInterrupt([&] { return ftruncate(handle, position); }) != 0) {
    return FailedOn(Verb::kTruncate, errno, handle);
  }
  return OkOn(Verb::kTruncate, handle);
}

Result PosixPlatform::Flush(int handle) {
  // A handle that cannot be synced (a pipe, a terminal), or a file system
  // that has no sync, has nothing more to write through.
  if (RetryOnInterrupt([&] { return fsync(handle); }) != 0 && errno != EINVAL && errno != EROFS &&
      !NotKeptHere(errno)) {
    return FailedOn(Verb::kFlush, errno, handle);
  }
  return OkOn(Verb::kFlush, handle);
}

Result PosixPlatform::Close(int handle) {
  ForgetHandle(handle);
  // close(2) is not retried after EINTR: Linux has released the handle.
  if (close(handle) != 0 && errno != EINTR) return FailedOn(Verb::kClose, errno, handle);
  return OkOn(Verb::kClose, handle);
}

Result PosixPlatform::Rename(const char* from, const char* to) {
  EntryPath source(names_), target(names_);
  if (Cause cause = source.Resolve(from, kAnyEntry); cause != Cause::kNone) {
    return Result::Failed(Verb::kRename, cause, 0, from);
  }
  if (Cause cause = target.Resolve(to, kAnyEntry); cause != Cause::kNone) {
    return Result::Failed(Verb::kRename, cause, 0, to);
  }
  if (source.listed() == Listed::kNone) return FailedOn(Verb::kRename, ENOENT, from);
  // The new name is taken in any spelling: a bare name's case variant is in
  // the listing, and ResolveDosName gave any other its spelling on disk.
  if (target.listed() != Listed::kNone) {
    return Result::Failed(Verb::kRename, Cause::kExists, EEXIST, to);
  }
  Result result = RenameOnDisk(source.path(), target.path(), to);
  if (result.ok()) NoteChange(names_, &source, &target);
  if (result.ok()) result.file = from;
  return result;
}

Result PosixPlatform::RenameOnDisk(const char* from, const char* to, const char* newName) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return Result::Ok(Verb::kRename);
  }
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    if (error == EEXIST) return Result::Failed(Verb::kRename, Cause::kExists, error, newName);
    return FailedOn(Verb::kRename, error, error == ENOENT ? newName : from);
  }
  // The file system cannot rename without replacing: a hard link never
  // replaces, so link the new name and then drop the old one.
  if (link(from, to) == 0) {
    if (unlink(from) != 0) {
      error = errno;
      unlink(to);
      return FailedOn(Verb::kRename, error, from);
    }
    return Result::Ok(Verb::kRename);
  }
  error = errno;
  if (error == EEXIST) return Result::Failed(Verb::kRename, Cause::kExists, error, newName);
  if (error != EPERM && !NotKeptHere(error) && error != EMLINK) {
    return FailedOn(Verb::kRename, error, from);
  }
  // No hard links either (FAT): the name is seen to be free, and while the
  // run holds the directory's lock no other run takes it meanwhile.
  if (EntryExists(to)) return Result::Failed(Verb::kRename, Cause::kExists, EEXIST, newName);
  if (rename(from, to) != 0) return FailedOn(Verb::kRename, errno, newName);
  return Result::Ok(Verb::kRename);
}

Result PosixPlatform::Remove(const char* name) {
  EntryStatus status;
  EntryPath entry(names_);
  if (Cause cause = entry.Resolve(name, TakeStatus(status)); cause != Cause::kNone) {
    return Result::Failed(Verb::kRemove, cause, 0, name);
  }
  // Nothing of that name in any case: the unlink could only fail so.
  if (entry.bare() && entry.listed() == Listed::kNone && status.error == ENOENT) {
    return FailedOn(Verb::kRemove, ENOENT, name);
  }
  // Our own check: root could otherwise remove a read-only file.
  if (status.IsDirectory() || (!status.IsLink() && status.IsReadOnly())) {
    return Result::Failed(Verb::kRemove, Cause::kAccessDenied, 0, name);
  }
  if (unlink(entry.path()) != 0) return FailedOn(Verb::kRemove, errno, name);
  NoteChange(names_, &entry, nullptr);
  return Result::Ok(Verb::kRemove, name);
}

Result PosixPlatform::Status(const char* name, FileStatus* status, bool followLink) {
  *status = FileStatus();
  struct stat info;
  int error = 0;
  EntryPath entry(names_);
  Cause nameCause = entry.Resolve(name, [&](const char* path) {
    error = (followLink ? stat(path, &info) : lstat(path, &info)) == 0 ? 0 : errno;
    // Only a name that is not there is looked for in another case.
    return error == 0 || !MeansAbsent(error);
  });
  if (nameCause != Cause::kNone) return Result::Failed(Verb::kStatus, nameCause, 0, name);
  if (error != 0) return FailedOn(Verb::kStatus, error, name);
  *status = StatusOf(info);
  return Result::Ok(Verb::kStatus, name);
}

Result PosixPlatform::Status(int handle, FileStatus* status) {
  *status = FileStatus();
  struct stat info;
  if (fstat(handle, &info) != 0) return FailedOn(Verb::kStatus, errno, handle);
  *status = StatusOf(info);
  return OkOn(Verb::kStatus, handle);
}

Result PosixPlatform::List(const char* directory, std::vector<std::string>* names) {
  names->clear();
  // "" and "." resolve to the current directory.
  EntryPath entry(names_);
  if (Cause cause = entry.Resolve(directory, kAnyEntry); cause != Cause::kNone) {
    return Result::Failed(Verb::kList, cause, 0, directory);
  }
  DIR* dir = RetryOnInterrupt([&] { return opendir(entry.path()); });
  if (dir == nullptr) {
    int error = errno;
    if (MeansAbsent(error))
      return Result::Failed(Verb::kList, Cause::kPathNotFound, error, directory);
    return FailedOn(Verb::kList, error, directory);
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
      return Result::Failed(Verb::kList, Cause::kNoMemory, ENOMEM, directory);
    }
  }
  closedir(dir);
  if (error != 0) {
    names->clear();
    return FailedOn(Verb::kList, error, directory);
  }
  if (std::strcmp(entry.path(), ".") == 0) names_.Take(*names);
  return Result::Ok(Verb::kList, directory);
}

Result PosixPlatform::Lock(const char* name, LockState* state) {
  *state = LockState::kNoLocks;
  Cause nameCause = Cause::kNone;
  int fd = OpenDirectoryOf(names_, name, &nameCause);
  if (nameCause != Cause::kNone) return Result::Failed(Verb::kLock, nameCause, 0, name);
  if (fd < 0) return FailedOn(Verb::kLock, errno, name);
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  if (known && lockFd_ >= 0 && info.st_dev == lockDevice_ && info.st_ino == lockInode_) {
    // Held already: a second lock of ours would only conflict with the first.
    close(fd);
    *state = LockState::kHeld;
    return Result::Ok(Verb::kLock, name);
  }
  // flock(2) belongs to the open file description: another run's lock
  // conflicts, and the lock goes when the last descriptor of it is closed,
  // at the latest when the process ends.
  if (RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return Result::Failed(Verb::kLock, Cause::kLocked, error, name);
    // A file system without locks: the run goes on unguarded.
    if (error == ENOLCK || error == EINVAL || NotKeptHere(error)) {
      return Result::Ok(Verb::kLock, name);
    }
    return FailedOn(Verb::kLock, error, name);
  }
  Unlock();
  lockFd_ = fd;
  lockDevice_ = known ? info.st_dev : 0;
  lockInode_ = known ? info.st_ino : 0;
  *state = LockState::kHeld;
  // The lock of the current directory: from here on no other run changes
  // it, so its names are kept rather than read for every lookup.
  struct stat current;
  names_.Keep(known && stat(".", &current) == 0 && current.st_dev == info.st_dev &&
              current.st_ino == info.st_ino);
  return Result::Ok(Verb::kLock, name);
}

void PosixPlatform::Unlock() {
  if (lockFd_ < 0) return;
  names_.Keep(false);
  // Unlocked explicitly: a child made by fork shares the descriptor's lock.
  flock(lockFd_, LOCK_UN);
  close(lockFd_);
  lockFd_ = -1;
}

Result PosixPlatform::SyncDirectory(const char* name) {
  Cause nameCause = Cause::kNone;
  int fd = OpenDirectoryOf(names_, name, &nameCause);
  if (nameCause != Cause::kNone) return Result::Failed(Verb::kSyncDirectory, nameCause, 0, name);
  if (fd < 0) return FailedOn(Verb::kSyncDirectory, errno, name);
  int result = RetryOnInterrupt([&] { return fsync(fd); });
  int error = errno;
  close(fd);
  // A file system that cannot sync a directory has nothing more to give.
  if (result != 0 && error != EINVAL && !NotKeptHere(error)) {
    return FailedOn(Verb::kSyncDirectory, error, name);
  }
  return Result::Ok(Verb::kSyncDirectory, name);
}

Result PosixPlatform::CurrentDirectory(char drive, std::string* path) {
  path->clear();
  // Linux has one drive, C:.
  if (drive != 0 && AsciiUpper(drive) != 'C') {
    return Result::Failed(Verb::kCurrentDirectory, Cause::kInvalidDrive, 0);
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return FailedOn(Verb::kCurrentDirectory, errno, ".");
  const char* start = cwd;
  while (*start == '/') ++start;
  path->assign("C:\\");
  path->append(start);
  while (path->size() > 3 && path->back() == '/') path->pop_back();
  for (char& c : *path) {
    if (c == '/') c = '\\';
  }
  return Result::Ok(Verb::kCurrentDirectory);
}

Result PosixPlatform::MayChange(const char* name) {
  EntryStatus status;
  EntryPath entry(names_);
  if (Cause cause = entry.Resolve(name, TakeStatus(status)); cause != Cause::kNone) {
    return Result::Failed(Verb::kAccess, cause, 0, name);
  }
  if (status.error != 0) return FailedOn(Verb::kAccess, status.error, name);
  // The same rule as Open and Remove: a read-only file is refused to
  // everyone, root included.
  if (!status.IsDirectory() && status.IsReadOnly()) {
    return Result::Failed(Verb::kAccess, Cause::kAccessDenied, 0, name);
  }
  if (status.IsDirectory()) {
    if (faccessat(AT_FDCWD, entry.path(), W_OK | X_OK, AT_EACCESS) != 0) {
      return FailedOn(Verb::kAccess, errno, name);
    }
    return Result::Ok(Verb::kAccess, name);
  }
  // A file: whether its name may be changed (renamed, removed). An immutable
  // or append-only file keeps its name, root's too.
  struct statx attributes {};
  if (statx(AT_FDCWD, entry.path(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &attributes) == 0 &&
      (attributes.stx_attributes & attributes.stx_attributes_mask &
       (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
    return FailedOn(Verb::kAccess, EPERM, name);
  }
  char directory[PATH_MAX];
  DirectoryOf(entry.path(), directory, sizeof directory);
  if (faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) != 0) {
    return FailedOn(Verb::kAccess, errno, name);
  }
  // In a sticky directory (/tmp, a shared menu) only the file's owner, the
  // directory's owner and root may change the file's name.
  struct stat parent {};
  const uid_t user = geteuid();
  if (stat(directory, &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 && user != 0 &&
      user != status.info.st_uid && user != parent.st_uid) {
    return FailedOn(Verb::kAccess, EPERM, name);
  }
  return Result::Ok(Verb::kAccess, name);
}

uint32_t PosixPlatform::CurrentUser() {
  return geteuid();
}

std::string SystemWords(int code) {
  return code == 0 ? std::string() : std::string(std::strerror(code));
}

}  // namespace platform
