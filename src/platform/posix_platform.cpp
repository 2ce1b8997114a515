// The DOS file and system services on POSIX calls.
//
// Names are DOS names (see ResolveDosName); every failed call goes through
// the one errno table (MapErrno), so a request answers the DOS error that the
// DOS function of the same name would. Device-level failures go to the
// device-error hook; when it answers Ignore the request returns as if it had
// succeeded with nothing transferred.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos_errors.h"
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

  uint16_t extended_ = 0;
};

DosError PosixPlatform::FindFirst(const char* pattern, uint8_t attributeMask) {
  HostPath host(pattern);
  if (host.error != kNoError) return FailName(host.error);
  const char* slash = std::strrchr(host.path, '/');
  std::string_view last = slash == nullptr ? host.path : slash + 1;
  if (last.empty()) return Fail(kPathNotFound);

  auto fits = [attributeMask](const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    if (S_ISREG(info.st_mode)) return true;
    return S_ISDIR(info.st_mode) && (attributeMask & kAttrDirectory) != 0;
  };

  char directory[PATH_MAX];
  DirectoryOf(host.path, directory, sizeof directory);
  if (!HasWildcard(last)) {
    // ResolveDosName already found the entry whatever its case.
    if (EntryExists(host.path)) return fits(host.path) ? Succeed() : Fail(kFileNotFound);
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
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  struct stat info;
  if (stat(host.path, &info) == 0) {
    // Our own check: root could otherwise remove a read-only file.
    if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return Fail(kAccessDenied);
  }
  if (unlink(host.path) != 0) return FailErrno(errno, RequestKind::kOther, name);
  return Succeed();
}

DosError PosixPlatform::Rename(const char* oldName, const char* newName) {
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
  if (renameat2(AT_FDCWD, from.path, AT_FDCWD, to.path, RENAME_NOREPLACE) == 0) return Succeed();
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    return FailErrno(error, RequestKind::kOther, error == ENOENT ? newName : nullptr);
  }
  // The file system cannot rename without replacing: a hard link never
  // replaces, so link the new name and then drop the old one.
  if (link(from.path, to.path) == 0) {
    if (unlink(from.path) != 0) {
      error = errno;
      unlink(to.path);
      return FailErrno(error);
    }
    return Succeed();
  }
  error = errno;
  if (error == EEXIST) return Fail(kAccessDenied);
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) return FailErrno(error);
  // No hard links either (or a directory): the existence test above is the
  // best this file system allows.
  if (EntryExists(to.path)) return Fail(kAccessDenied);
  if (rename(from.path, to.path) != 0) return FailErrno(errno, RequestKind::kOther, newName);
  return Succeed();
}

DosError PosixPlatform::GetAttributes(const char* name, uint8_t* attributes) {
  *attributes = 0;
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  struct stat info;
  if (stat(host.path, &info) != 0) return FailErrno(errno, RequestKind::kOther, name);
  if (S_ISDIR(info.st_mode)) {
    *attributes = kAttrDirectory;
  } else {
    *attributes = kAttrArchive;
  }
  if (IsReadOnly(info)) *attributes |= kAttrReadOnly;
  return Succeed();
}

// Opens `path` with `flags`, refusing anything but a regular file (a FIFO or
// a device would make reads wait or mean something else entirely).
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
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

DosError PosixPlatform::Open(const char* name, Access access, int* handle) {
  *handle = -1;
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  struct stat info;
  if (stat(host.path, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Fail(kAccessDenied);
    // Our own check: root could otherwise write to a read-only file.
    if (access == Access::kWrite && IsReadOnly(info)) return Fail(kAccessDenied);
  }
  int error = 0;
  int fd = OpenRegular(host.path, access == Access::kWrite ? O_WRONLY : O_RDONLY, 0, &error);
  if (fd < 0) return FailErrno(error, RequestKind::kOther, name);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::Create(const char* name, int* handle) {
  *handle = -1;
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  struct stat info;
  if (stat(host.path, &info) == 0) {
    if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return Fail(kAccessDenied);
  }
  int error = 0;
  int fd = OpenRegular(host.path, O_RDWR | O_CREAT | O_TRUNC, 0666, &error);
  if (fd < 0) return FailErrno(error, RequestKind::kCreate, name);
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::CreateNew(const char* name, uint32_t mode, int* handle) {
  *handle = -1;
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  // An existing case variant counts as the same name.
  if (EntryExists(host.path)) return Fail(kAccessDenied, kExtendedFileExists);
  int error = 0;
  int fd = OpenRegular(host.path, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode), &error);
  if (fd < 0) {
    if (error == EEXIST) return Fail(kAccessDenied, kExtendedFileExists);
    return FailErrno(error, RequestKind::kCreate, name);
  }
  *handle = fd;
  return Succeed();
}

DosError PosixPlatform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = read(handle, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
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
  HostPath host(name);
  if (host.error != kNoError) return FailName(host.error);
  char directory[PATH_MAX];
  DirectoryOf(host.path, directory, sizeof directory);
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
  HostPath from(oldName);
  if (from.error != kNoError) return FailName(from.error);
  // An existing case variant of the new name is the file that is replaced.
  HostPath to(newName);
  if (to.error != kNoError) return FailName(to.error);
  if (rename(from.path, to.path) != 0) return FailErrno(errno, RequestKind::kOther, oldName);
  return Succeed();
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
      if (dosName != nullptr) {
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
