// The DOS file and system services on POSIX calls.
//
// Names are DOS names (see ResolveDosName); every failed call goes through
// the one errno table (MapErrno), so a request answers the DOS error that the
// DOS function of the same name would. A name without a directory part (the
// names of the run) is first tried in the spelling given by the operation
// itself; only when that finds nothing is the current directory's listing
// asked for a case variant (name_cache.h). Device-level failures go to the
// device-error hook; when it answers Ignore the request returns as if it had
// succeeded with nothing transferred.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/name_cache.h"
#include "platform/platform.h"

namespace platform {

namespace {

DeviceErrorHook gDeviceErrorHook = nullptr;
Platform* gInstalled = nullptr;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("?*") != text.npos;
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

// ---------------------------------------------------------------------------
// The listing of the current directory (name_cache.h).

// A case variant found by a lookup: a directory entry is at most NAME_MAX
// bytes.
struct Variant {
  char name[NAME_MAX + 1];
};

// How a bare name stands in the current directory.
enum class Entry : uint8_t {
  kNone,     // no entry equal to it, in any case
  kExact,    // an entry of exactly this spelling
  kVariant,  // no exact entry; the first entry equal to it ignoring case
};

// The entries of one directory in a plain byte buffer: per entry a flag
// byte, a length byte and the name. The buffer is taken with malloc rather
// than operator new: the name lookups of the quiet file routines promise to
// allocate no objects.
class Listing {
 public:
  ~Listing() {
    // Left empty, not dangling, for a lookup made while the program ends.
    std::free(bytes_);
    bytes_ = nullptr;
    used_ = capacity_ = dead_ = 0;
  }

  void Clear() {
    used_ = 0;
    dead_ = 0;
  }

  // Adds `name` unless it is there already (`known`: the caller knows it
  // is not); false when out of memory.
  bool Add(std::string_view name, bool known = false) {
    if (name.empty() || name.size() > NAME_MAX) return true;
    if (!known && FindLive(name) != kNotFound) return true;
    if (!Reserve(name.size() + 2)) return false;
    bytes_[used_] = kLive;
    bytes_[used_ + 1] = static_cast<char>(static_cast<unsigned char>(name.size()));
    std::memcpy(bytes_ + used_ + 2, name.data(), name.size());
    used_ += name.size() + 2;
    return true;
  }

  void Remove(std::string_view name) {
    size_t at = FindLive(name);
    if (at == kNotFound) return;
    bytes_[at] = kDead;
    dead_ += EntrySize(at);
    if (dead_ > 4096 && dead_ > used_ / 2) Compact();
  }

  // Answers kExact, or the first entry equal to `name` ignoring case in
  // `variant`; `matches` counts such entries.
  Entry Find(std::string_view name, Variant* variant, int* matches) const {
    *matches = 0;
    for (size_t at = 0; at < used_; at += EntrySize(at)) {
      if (bytes_[at] != kLive) continue;
      std::string_view entry = NameAt(at);
      if (entry == name) return Entry::kExact;
      if (EqualIgnoringCase(entry, name) && ++*matches == 1) {
        std::memcpy(variant->name, entry.data(), entry.size());
        variant->name[entry.size()] = '\0';
      }
    }
    return *matches > 0 ? Entry::kVariant : Entry::kNone;
  }

 private:
  static constexpr char kLive = 1;
  static constexpr char kDead = 0;
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  size_t EntrySize(size_t at) const { return 2 + static_cast<unsigned char>(bytes_[at + 1]); }
  std::string_view NameAt(size_t at) const {
    return std::string_view(bytes_ + at + 2, static_cast<unsigned char>(bytes_[at + 1]));
  }
  size_t FindLive(std::string_view name) const {
    for (size_t at = 0; at < used_; at += EntrySize(at)) {
      if (bytes_[at] == kLive && NameAt(at) == name) return at;
    }
    return kNotFound;
  }
  bool Reserve(size_t more) {
    if (used_ + more <= capacity_) return true;
    size_t capacity = capacity_ == 0 ? 4096 : capacity_;
    while (capacity < used_ + more) capacity *= 2;
    char* grown = static_cast<char*>(std::realloc(bytes_, capacity));
    if (grown == nullptr) return false;
    bytes_ = grown;
    capacity_ = capacity;
    return true;
  }
  void Compact() {
    size_t to = 0;
    for (size_t at = 0; at < used_;) {
      size_t size = EntrySize(at);
      if (bytes_[at] == kLive) {
        std::memmove(bytes_ + to, bytes_ + at, size);
        to += size;
      }
      at += size;
    }
    used_ = to;
    dead_ = 0;
  }

  char* bytes_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t dead_ = 0;
};

// Reads the current directory for `name` (today's behaviour without the
// listing): the exact entry if there is one, else the first entry equal to
// it ignoring case, in the directory's own order.
Entry ScanForName(std::string_view name, Variant* variant) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return Entry::kNone;
  Entry found = Entry::kNone;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (entryName == name) {
      found = Entry::kExact;
      break;
    }
    if (found == Entry::kNone && EqualIgnoringCase(entryName, name)) {
      std::memcpy(variant->name, entry->d_name, entryName.size() + 1);
      found = Entry::kVariant;
    }
  }
  closedir(dir);
  return found;
}

// The listing of the current directory, kept valid through an inotify watch.
class NameCache {
 public:
  // Brings the listing up to date: reads the events queued since the last
  // use and applies them, or reads the directory again when they cannot be
  // applied. False when no listing can be had: look up by scanning instead.
  bool Refresh() {
    if (!Watching()) return false;
    Drain();
    if (!valid_) valid_ = Scan();
    return valid_;
  }

  // How `name` stands in the directory, from the listing that Refresh has
  // brought up to date (`refreshed`), else by scanning. Several case
  // variants are told apart by the directory's own order, which a listing
  // kept from events does not know: that case scans.
  Entry Find(std::string_view name, bool refreshed, Variant* variant) {
    if (name.size() > NAME_MAX) return Entry::kNone;
    if (refreshed) {
      int matches = 0;
      Entry found = listing_.Find(name, variant, &matches);
      if (found != Entry::kVariant || matches == 1) return found;
    }
    return ScanForName(name, variant);
  }

  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    wd_ = -1;
    valid_ = false;
    unavailable_ = false;
    listing_.Clear();
  }

  static void DropInChild();

  void SetWatchingAllowed(bool allowed) {
    Drop();
    allowed_ = allowed;
  }

 private:
  static constexpr int kMostApplied = 256;
  static constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  // Sets up the inotify instance and the watch of "." when needed; false
  // when inotify is not to be had (no instances left, a file system without
  // it): from then on every lookup scans.
  bool Watching() {
    if (unavailable_ || !allowed_) return false;
    if (fd_ < 0) {
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) {
        unavailable_ = true;
        return false;
      }
      // A child made by fork shares the event queue: were it to read
      // events, this process would never see them. The child starts afresh.
      static bool forkHandled = false;
      if (!forkHandled) forkHandled = pthread_atfork(nullptr, nullptr, DropInChild) == 0;
    }
    if (wd_ < 0) {
      valid_ = false;
      wd_ = inotify_add_watch(fd_, ".", kWatchMask);
      if (wd_ < 0) {
        close(fd_);
        fd_ = -1;
        unavailable_ = true;
        return false;
      }
    }
    return true;
  }

  // Reads every queued event. With a valid listing each entry event is
  // applied; anything else makes the listing invalid. Without one the
  // events are only taken off the queue: the scan that follows sees their
  // results. A burst of more events than kMostApplied is not applied one by
  // one either (each costs a search of the listing): reading the directory
  // again is cheaper.
  void Drain() {
    applied_ = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN: nothing more queued. Any other failure leaves the
        // listing unconfirmed.
        if (n == 0 || errno != EAGAIN) valid_ = false;
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        Apply(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      // The kernel hands out as many whole events as fit: room left for
      // the largest event means the queue was empty.
      if (sizeof buffer - static_cast<size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) return;
    }
  }

  void Apply(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      valid_ = false;
      return;
    }
    if (event.wd != wd_) return;  // a watch dropped earlier
    if (event.mask & IN_IGNORED) {
      // The watch is gone (the directory was removed): watch again.
      wd_ = -1;
      valid_ = false;
      return;
    }
    if (!valid_) return;
    if (++applied_ > kMostApplied) {
      valid_ = false;
      return;
    }
    std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) {
      if (!listing_.Add(name)) valid_ = false;
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && !name.empty()) {
      listing_.Remove(name);
    } else {
      // The directory itself moved or went, or something not foreseen.
      valid_ = false;
    }
  }

  bool Scan() {
    listing_.Clear();
    DIR* dir = opendir(".");
    if (dir == nullptr) return false;
    bool complete = true;
    while (dirent* entry = readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // A directory lists each name once.
      if (!listing_.Add(name, /*known=*/true)) {
        complete = false;
        break;
      }
    }
    closedir(dir);
    return complete;
  }

  Listing listing_;
  int fd_ = -1;
  int wd_ = -1;
  bool valid_ = false;
  bool unavailable_ = false;
  bool allowed_ = true;
  int applied_ = 0;  // entry events applied by the Drain in progress
};

NameCache gNameCache;

void NameCache::DropInChild() {
  gNameCache.Drop();
}

// The part of a DOS name that names an entry of the current directory, for
// names without a directory part: the name without a "C:" drive; nullptr
// for any other name ("." and "..", wildcards, another drive, a path, an
// empty or an overlong name), which goes the general way (ResolveDosName).
const char* BareName(const char* dosName) {
  const char* p = dosName;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    if (AsciiUpper(p[0]) != 'C') return nullptr;
    p += 2;
  }
  size_t length = 0;
  for (const char* c = p; *c != '\0'; ++c, ++length) {
    if (IsSeparator(*c) || *c == '?' || *c == '*') return nullptr;
  }
  if (length == 0 || length >= PATH_MAX) return nullptr;
  if (std::strcmp(p, ".") == 0 || std::strcmp(p, "..") == 0) return nullptr;
  return p;
}

// True when the DOS name has a directory part (a separator after the drive).
bool HasDirectoryPart(const char* dosName) {
  const char* p = dosName;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
  for (; *p != '\0'; ++p) {
    if (IsSeparator(*p)) return true;
  }
  return false;
}

// One lookup of a bare name that was not found in the spelling given.
Entry LookUpBareName(const char* bare, Variant* variant) {
  bool refreshed = gNameCache.Refresh();
  return gNameCache.Find(bare, refreshed, variant);
}

// Whether the handle was opened by this platform on a regular file, where a
// read that delivers fewer bytes than asked has met the end of the file.
constexpr int kTrackedHandles = 1024;
bool gRegularHandle[kTrackedHandles] = {};

void NoteHandle(int fd, bool regular) {
  if (fd >= 0 && fd < kTrackedHandles) gRegularHandle[fd] = regular;
}

bool IsRegularHandle(int fd) {
  return fd >= 0 && fd < kTrackedHandles && gRegularHandle[fd];
}

bool EntryExists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// The Linux path of a DOS name, resolved once per request.
struct HostPath {
  char path[PATH_MAX];
  DosError error = kNoError;
  explicit HostPath(const char* dosName) { error = ResolveDosName(dosName, path, sizeof path); }
};

// The directory part of `path` ("." when it has none) copied into `out`.
void DirectoryOf(const char* path, char* out, size_t outSize) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, outSize, ".");
  } else if (slash == path) {
    std::snprintf(out, outSize, "/");
  } else {
    std::snprintf(out, outSize, "%.*s", static_cast<int>(slash - path), path);
  }
}

bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & S_IWUSR) == 0;
}

class PosixPlatform final : public Platform {
 public:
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
  DosError Replace(const char* oldName, const char* newName) override;
  DosError ListNames(const char* directory, std::vector<std::string>* names) override;
  DosError LockDirectory(const char* name, bool* locked) override;
  void UnlockDirectory() override;
  void DiskReset() override {}
  ExtendedError GetExtendedError() override { return ExtendedError{extended_}; }
  Version SystemVersion() override { return Version{5, 0}; }
  DosError GetCurrentDirectory(uint8_t drive, std::string* directory) override;
  uint8_t CurrentDrive() override { return 2; }

 private:
  DosError Succeed() {
    extended_ = 0;
    return kNoError;
  }
  // A failure that is a DOS error of its own (not from errno).
  DosError Fail(DosError error, uint16_t extended = 0) {
    extended_ = extended != 0 ? extended : error;
    return error;
  }
  // A failed call: the errno table decides. Device-level failures go to the
  // hook and then answer success; the caller has set its results to
  // "nothing transferred" beforehand.
  DosError FailErrno(int error, RequestKind kind = RequestKind::kOther,
                     const char* dosName = nullptr) {
    ErrnoOutcome outcome = MapErrno(error, kind, dosName);
    if (!outcome.device) return Fail(outcome.error, outcome.extended);
    if (GetDeviceErrorHook() == nullptr) return Fail(kAccessDenied, kExtendedNoHook);
    extended_ = outcome.extended;
    RaiseDeviceError(outcome.deviceCode, /*isDisk=*/true);
    return kNoError;
  }
  // A request whose name could not be resolved (another drive, too long).
  DosError FailName(DosError error) { return Fail(error); }
  // The rename itself, once the names are resolved and the new one is free.
  DosError RenameOnDisk(const char* from, const char* to, const char* newName);

  uint16_t extended_ = 0;
  // The directory held by LockDirectory: its descriptor (-1 when none) and
  // its identity, so that locking it again is known for the same lock.
  int lockFd_ = -1;
  dev_t lockDevice_ = 0;
  ino_t lockInode_ = 0;
};

// Whether a failed stat(2) of an entry's name says only that nothing is
// there (a dangling symlink, a name under a file). Any other errno (an I/O
// error, a symlink loop, no permission) is a failure of the request itself
// and is answered through the errno table, so that a device-level failure
// reaches the device-error hook instead of reading as a missing file.
bool MeansAbsent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

bool FitsMask(const struct stat& info, uint8_t attributeMask) {
  if (S_ISREG(info.st_mode)) return true;
  return S_ISDIR(info.st_mode) && (attributeMask & kAttrDirectory) != 0;
}

DosError PosixPlatform::FindFirst(const char* pattern, uint8_t attributeMask) {
  if (const char* bare = BareName(pattern)) {
    struct stat info;
    if (stat(bare, &info) == 0)
      return FitsMask(info, attributeMask) ? Succeed() : Fail(kFileNotFound);
    if (!MeansAbsent(errno)) return FailErrno(errno, RequestKind::kOther, pattern);
    // Not there in this spelling (or an entry that does not lead to a
    // file): a case variant, if that is all there is, is the entry.
    Variant variant;
    if (LookUpBareName(bare, &variant) == Entry::kVariant) {
      if (stat(variant.name, &info) == 0) {
        return FitsMask(info, attributeMask) ? Succeed() : Fail(kFileNotFound);
      }
      if (!MeansAbsent(errno)) return FailErrno(errno, RequestKind::kOther, pattern);
    }
    return Fail(kFileNotFound);
  }

  HostPath host(pattern);
  if (host.error != kNoError) return FailName(host.error);
  const char* slash = std::strrchr(host.path, '/');
  std::string_view last = slash == nullptr ? host.path : slash + 1;
  if (last.empty()) return Fail(kPathNotFound);

  auto fits = [attributeMask](const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && FitsMask(info, attributeMask);
  };

  char directory[PATH_MAX];
  DirectoryOf(host.path, directory, sizeof directory);
  if (!HasWildcard(last)) {
    // ResolveDosName already found the entry whatever its case.
    if (EntryExists(host.path)) {
      struct stat info;
      if (stat(host.path, &info) == 0) {
        return FitsMask(info, attributeMask) ? Succeed() : Fail(kFileNotFound);
      }
      if (!MeansAbsent(errno)) return FailErrno(errno, RequestKind::kOther, pattern);
      return Fail(kFileNotFound);
    }
    struct stat info;
    if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return Fail(kPathNotFound);
    return Fail(kFileNotFound);
  }

  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Fail(kPathNotFound);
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
    if (fits(candidate)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found ? Succeed() : Fail(kFileNotFound);
}

DosError PosixPlatform::Delete(const char* name) {
  char resolved[PATH_MAX];
  const char* path = resolved;
  struct stat info;
  int statError = 0;
  Variant variant;
  if (const char* bare = BareName(name)) {
    path = bare;
    if (stat(path, &info) != 0) {
      statError = errno;
      Entry found = LookUpBareName(bare, &variant);
      if (found == Entry::kVariant) {
        path = variant.name;
        statError = stat(path, &info) == 0 ? 0 : errno;
      } else if (found == Entry::kNone && statError == ENOENT) {
        // Nothing of that name in any case: the unlink could only fail so.
        return FailErrno(ENOENT, RequestKind::kOther, name);
      }
    }
  } else {
    DosError error = ResolveDosName(name, resolved, sizeof resolved);
    if (error != kNoError) return FailName(error);
    statError = stat(path, &info) == 0 ? 0 : errno;
  }
  // Our own check: root could otherwise remove a read-only file.
  if (statError == 0 && (S_ISDIR(info.st_mode) || IsReadOnly(info))) return Fail(kAccessDenied);
  if (unlink(path) != 0) return FailErrno(errno, RequestKind::kOther, name);
  return Succeed();
}

DosError PosixPlatform::Rename(const char* oldName, const char* newName) {
  const char* oldBare = BareName(oldName);
  const char* newBare = BareName(newName);
  if (oldBare != nullptr && newBare != nullptr) {
    // Both names in the current directory: one look at the listing tells
    // whether the old name is there (in which spelling) and whether the new
    // one is taken in any case.
    bool refreshed = gNameCache.Refresh();
    Variant from, to;
    Entry oldEntry = gNameCache.Find(oldBare, refreshed, &from);
    if (oldEntry == Entry::kNone) return FailErrno(ENOENT, RequestKind::kOther, oldName);
    if (gNameCache.Find(newBare, refreshed, &to) != Entry::kNone) return Fail(kAccessDenied);
    return RenameOnDisk(oldEntry == Entry::kVariant ? from.name : oldBare, newBare, newName);
  }
  HostPath from(oldName);
  if (from.error != kNoError) return FailName(from.error);
  HostPath to(newName);
  if (to.error != kNoError) return FailName(to.error);
  if (!EntryExists(from.path)) {
    return FailErrno(ENOENT, RequestKind::kOther, oldName);
  }
  // ResolveDosName gave an existing case variant its spelling on disk, so
  // "exists" here covers every spelling of the new name.
  if (EntryExists(to.path)) return Fail(kAccessDenied);
  return RenameOnDisk(from.path, to.path, newName);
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
  struct stat info;
  if (const char* bare = BareName(name)) {
    if (stat(bare, &info) != 0) {
      int error = errno;
      Variant variant;
      if (LookUpBareName(bare, &variant) != Entry::kVariant) {
        return FailErrno(error, RequestKind::kOther, name);
      }
      if (stat(variant.name, &info) != 0) return FailErrno(errno, RequestKind::kOther, name);
    }
  } else {
    HostPath host(name);
    if (host.error != kNoError) return FailName(host.error);
    if (stat(host.path, &info) != 0) return FailErrno(errno, RequestKind::kOther, name);
  }
  if (S_ISDIR(info.st_mode)) {
    *attributes = kAttrDirectory;
  } else {
    *attributes = kAttrArchive;
  }
  if (IsReadOnly(info)) *attributes |= kAttrReadOnly;
  return Succeed();
}

// Opens `path` with `flags`, refusing anything but a regular file (a FIFO or
// a device would make reads wait or mean something else entirely). The file
// is opened without waiting (O_NONBLOCK) and left so: on a regular file the
// flag changes nothing. Answers the handle, or -1 with the errno in
// `*error`.
int OpenRegular(const char* path, int flags, mode_t mode, int* error) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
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

// The refusals that Open and Create make from an entry's status before
// opening it: a directory, and a read-only file when it is to be written.
bool RefusedBeforeOpening(const char* path, bool writing) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  return S_ISDIR(info.st_mode) || (writing && IsReadOnly(info));
}

DosError PosixPlatform::Open(const char* name, Access access, int* handle) {
  *handle = -1;
  const bool writing = access == Access::kWrite;
  const int flags = writing ? O_WRONLY : O_RDONLY;
  int error = 0;
  if (const char* bare = BareName(name)) {
    // Our own check before a file is opened for writing: root could
    // otherwise write to a read-only file. Reading is tried at once; a
    // directory or anything else that is not a regular file is refused once
    // open, with the same answer.
    const char* path = bare;
    Variant variant;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (writing && RefusedBeforeOpening(path, true)) return Fail(kAccessDenied);
      int fd = OpenRegular(path, flags, 0, &error);
      if (fd >= 0) {
        *handle = fd;
        return Succeed();
      }
      if (attempt > 0 || LookUpBareName(bare, &variant) != Entry::kVariant) break;
      path = variant.name;
    }
    return FailErrno(error, RequestKind::kOther, name);
  }
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  if (RefusedBeforeOpening(host.path, writing)) return Fail(kAccessDenied);
  int fd = OpenRegular(host.path, flags, 0, &error);
  if (fd < 0) return FailErrno(error, RequestKind::kOther, name);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::Create(const char* name, int* handle) {
  *handle = -1;
  char resolved[PATH_MAX];
  const char* path = resolved;
  Variant variant;
  if (const char* bare = BareName(name)) {
    path = bare;
    struct stat info;
    if (stat(bare, &info) != 0 && LookUpBareName(bare, &variant) == Entry::kVariant) {
      path = variant.name;  // an existing case variant is the file emptied
    }
  } else {
    DosError error = ResolveDosName(name, resolved, sizeof resolved);
    if (error != kNoError) return FailName(error);
  }
  if (RefusedBeforeOpening(path, true)) return Fail(kAccessDenied);
  int error = 0;
  int fd = OpenRegular(path, O_RDWR | O_CREAT | O_TRUNC, 0666, &error);
  if (fd < 0) return FailErrno(error, RequestKind::kCreate, name);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::CreateNew(const char* name, uint32_t mode, int* handle) {
  *handle = -1;
  char resolved[PATH_MAX];
  const char* path = resolved;
  if (const char* bare = BareName(name)) {
    // An existing case variant counts as the same name.
    Variant variant;
    if (LookUpBareName(bare, &variant) != Entry::kNone) {
      return Fail(kAccessDenied, kExtendedFileExists);
    }
    path = bare;
  } else {
    DosError error = ResolveDosName(name, resolved, sizeof resolved);
    if (error != kNoError) return FailName(error);
    if (EntryExists(path)) return Fail(kAccessDenied, kExtendedFileExists);
  }
  // O_EXCL creates a new regular file or nothing: no status to check.
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return Fail(kAccessDenied, kExtendedFileExists);
    return FailErrno(error, RequestKind::kCreate, name);
  }
  NoteHandle(fd, true);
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
    ssize_t n = read(handle, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (regular) break;
  }
  *transferred = done;
  return Succeed();
}

DosError PosixPlatform::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  if (count == 0) {
    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) return FailErrno(errno);
    int result;
    do {
      result = ftruncate(handle, position);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return FailErrno(errno);
    return Succeed();
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, static_cast<const char*>(data) + done, count - done);
    if (n < 0) {
      int error = errno;
      if (error == EINTR) continue;
      // Disk full: the bytes stored so far are the answer.
      if (MapErrno(error, RequestKind::kWrite, nullptr).shortWrite) break;
      return FailErrno(error, RequestKind::kWrite);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *transferred = done;
  return Succeed();
}

DosError PosixPlatform::Close(int handle) {
  NoteHandle(handle, false);
  // close(2) is not retried after EINTR: Linux has released the handle.
  if (close(handle) != 0 && errno != EINTR) return FailErrno(errno);
  return Succeed();
}

DosError PosixPlatform::Commit(int handle) {
  int result;
  do {
    result = fsync(handle);
  } while (result != 0 && errno == EINTR);
  // A handle that cannot be synced (a pipe, a terminal) has nothing to write
  // through.
  if (result != 0 && errno != EINVAL && errno != EROFS) return FailErrno(errno);
  return Succeed();
}

DosError PosixPlatform::CommitDirectory(const char* name) {
  char directory[PATH_MAX];
  if (BareName(name) != nullptr) {
    // The entry's spelling does not matter: its directory is the current one.
    std::strcpy(directory, ".");
  } else {
    HostPath host(name);
    if (host.error != kNoError) return FailName(host.error);
    DirectoryOf(host.path, directory, sizeof directory);
  }
  int fd;
  do {
    fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailErrno(errno, RequestKind::kOther, name);
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  int error = errno;
  close(fd);
  if (result != 0 && error != EINVAL) return FailErrno(error);
  return Succeed();
}

DosError PosixPlatform::Replace(const char* oldName, const char* newName) {
  const char* oldBare = BareName(oldName);
  const char* newBare = BareName(newName);
  if (oldBare != nullptr && newBare != nullptr) {
    // An existing case variant of the new name is the file that is replaced.
    bool refreshed = gNameCache.Refresh();
    Variant from, to;
    const char* fromPath =
        gNameCache.Find(oldBare, refreshed, &from) == Entry::kVariant ? from.name : oldBare;
    const char* toPath =
        gNameCache.Find(newBare, refreshed, &to) == Entry::kVariant ? to.name : newBare;
    if (rename(fromPath, toPath) != 0) return FailErrno(errno, RequestKind::kOther, oldName);
    return Succeed();
  }
  HostPath from(oldName);
  if (from.error != kNoError) return FailName(from.error);
  // An existing case variant of the new name is the file that is replaced.
  HostPath to(newName);
  if (to.error != kNoError) return FailName(to.error);
  if (rename(from.path, to.path) != 0) return FailErrno(errno, RequestKind::kOther, oldName);
  return Succeed();
}

DosError PosixPlatform::ListNames(const char* directory, std::vector<std::string>* names) {
  names->clear();
  // "" and "." resolve to the current directory.
  HostPath host(directory);
  if (host.error != kNoError) return FailName(host.error);
  DIR* dir;
  do {
    dir = opendir(host.path);
  } while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Fail(kPathNotFound);
    return FailErrno(error);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(entry->d_name);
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
  return Succeed();
}

DosError PosixPlatform::LockDirectory(const char* name, bool* locked) {
  *locked = false;
  char directory[PATH_MAX];
  if (BareName(name) != nullptr) {
    std::strcpy(directory, ".");
  } else {
    HostPath host(name);
    if (host.error != kNoError) return FailName(host.error);
    DirectoryOf(host.path, directory, sizeof directory);
  }
  int fd;
  do {
    fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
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
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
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
  return Succeed();
}

void PosixPlatform::UnlockDirectory() {
  if (lockFd_ < 0) return;
  // Unlocked explicitly: a child made by fork shares the descriptor's lock.
  flock(lockFd_, LOCK_UN);
  close(lockFd_);
  lockFd_ = -1;
}

DosError PosixPlatform::GetCurrentDirectory(uint8_t drive, std::string* directory) {
  directory->clear();
  // Function 47h numbers drives from 1 (A:); 0 is the current drive, C:.
  if (drive != 0 && drive != 3) return Fail(15);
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

// Field-by-field matching of 8.3 names: each of the pattern and the name
// expanded to 11 blank-padded characters.
bool IsShortName(std::string_view name, bool pattern) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == name.npos ? std::string_view() : name.substr(dot + 1);
  if (extension.find('.') != extension.npos) return false;
  if (base.empty() && !pattern) return false;
  // In a pattern a * stands for the rest of its field, so it may be longer.
  auto fieldFits = [pattern](std::string_view field, size_t width) {
    if (!pattern) return field.size() <= width;
    size_t star = field.find('*');
    return (star == field.npos ? field.size() : star) <= width;
  };
  return fieldFits(base, 8) && fieldFits(extension, 3);
}

void ExpandShortName(std::string_view name, char out[11]) {
  std::memset(out, ' ', 11);
  size_t dot = name.find('.');
  std::string_view fields[2] = {name.substr(0, dot),
                                dot == name.npos ? std::string_view() : name.substr(dot + 1)};
  const size_t widths[2] = {8, 3};
  char* target = out;
  for (int f = 0; f < 2; ++f) {
    for (size_t i = 0; i < widths[f]; ++i) {
      if (i < fields[f].size() && fields[f][i] == '*') {
        for (; i < widths[f]; ++i) target[i] = '?';
        break;
      }
      if (i < fields[f].size()) target[i] = AsciiUpper(fields[f][i]);
    }
    target += widths[f];
  }
}

bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = pattern.npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != pattern.npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool DosPatternMatches(std::string_view pattern, std::string_view name) {
  if (IsShortName(pattern, true) && IsShortName(name, false)) {
    char wanted[11], have[11];
    ExpandShortName(pattern, wanted);
    ExpandShortName(name, have);
    for (int i = 0; i < 11; ++i) {
      if (wanted[i] != '?' && wanted[i] != have[i]) return false;
    }
    return true;
  }
  if (GlobMatches(pattern, name)) return true;
  // As on DOS, "X.*" also matches X without any extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return GlobMatches(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

DosError ResolveDosName(const char* dosName, char* out, size_t outSize) {
  const char* p = dosName;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    if (AsciiUpper(p[0]) != 'C') return 15;
    p += 2;
  }
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 >= outSize) return false;
    out[length++] = c;
    return true;
  };
  if (IsSeparator(*p)) {
    if (!put('/')) return kPathNotFound;
    while (IsSeparator(*p)) ++p;
  }
  bool first = true;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    if (!first && !put('/')) return kPathNotFound;
    first = false;
    size_t start = length;
    for (const char* c = p; c != end; ++c) {
      if (!put(*c)) return kPathNotFound;
    }
    out[length] = '\0';
    std::string_view component(out + start, length - start);
    if (component != "." && component != ".." && !HasWildcard(component) && !EntryExists(out)) {
      FindCaseVariant(out, start, length - start);
    }
    p = end;
    while (IsSeparator(*p)) ++p;
  }
  if (length == 0 && !put('.')) return kPathNotFound;
  out[length] = '\0';
  return kNoError;
}

ErrnoOutcome MapErrno(int error, RequestKind kind, const char* dosName) {
  ErrnoOutcome outcome;
  auto device = [&outcome](uint8_t code) {
    outcome.device = true;
    outcome.deviceCode = code;
    outcome.extended = ExtendedOfDevice(code);
  };
  switch (error) {
    case ENOENT: {
      outcome.error = kFileNotFound;
      // A name without a directory part is in the current directory, which
      // exists: the file is missing.
      if (dosName != nullptr && HasDirectoryPart(dosName)) {
        char path[PATH_MAX], directory[PATH_MAX];
        struct stat info;
        if (ResolveDosName(dosName, path, sizeof path) != kNoError) break;
        DirectoryOf(path, directory, sizeof directory);
        if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) outcome.error = kPathNotFound;
      }
      break;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      outcome.error = kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
      outcome.error = kAccessDenied;
      break;
    case EMFILE:
    case ENFILE:
      outcome.error = kNoHandleLeft;
      break;
    case EBADF:
      outcome.error = kInvalidHandle;
      break;
    case EXDEV:
      outcome.error = kNotSameDevice;
      break;
    case ETXTBSY:
    case EBUSY:
      outcome.error = kAccessDenied;
      outcome.extended = kExtendedSharingViolation;
      break;
    case EAGAIN:
      outcome.error = kAccessDenied;
      outcome.extended = kExtendedLockViolation;
      break;
    case ENOSPC:
    case EDQUOT:
      outcome.error = kAccessDenied;
      if (kind == RequestKind::kWrite) outcome.shortWrite = true;
      if (kind == RequestKind::kCreate) outcome.extended = kExtendedNoDirectoryEntry;
      break;
    case EROFS:
      device(kDeviceWriteProtected);
      break;
    case ENXIO:
    case ENODEV:
      device(kDeviceUnknownUnit);
      break;
    case ENOMEDIUM:
      device(kDeviceNotReady);
      break;
    case EMEDIUMTYPE:
      device(kDeviceUnknownMedium);
      break;
    case EIO:
      device(kDeviceGeneralFailure);
      break;
    default:
      // Anything else refuses the request.
      outcome.error = kAccessDenied;
      break;
  }
  if (!outcome.device && outcome.extended == 0) outcome.extended = outcome.error;
  return outcome;
}

void DropNameCache() {
  gNameCache.Drop();
}

void SetNameCacheWatching(bool allowed) {
  gNameCache.SetWatchingAllowed(allowed);
}

void SetDeviceErrorHook(DeviceErrorHook hook) {
  gDeviceErrorHook = hook;
}

DeviceErrorHook GetDeviceErrorHook() {
  return gDeviceErrorHook;
}

void RaiseDeviceError(uint16_t deviceCode, bool isDisk) {
  if (gDeviceErrorHook != nullptr) gDeviceErrorHook(deviceCode, isDisk);
}

Platform& PosixPlatformInstance() {
  static PosixPlatform instance;
  return instance;
}

Platform& Dos() {
  return gInstalled != nullptr ? *gInstalled : PosixPlatformInstance();
}

uint16_t ExtendedErrorIfAvailable() {
  Platform& dos = Dos();
  return dos.SystemVersion().major >= 3 ? dos.GetExtendedError().code : 0;
}

void InstallPlatform(Platform* platform) {
  gInstalled = platform;
}

}  // namespace platform
