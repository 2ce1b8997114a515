// The errno table: what each errno of a failed POSIX call answers as a DOS
// request; and the resolution of a DOS name with a directory part into the
// Linux path it stands for, which the table needs to tell a missing file
// from a missing directory.
#include "platform/dos_errors.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/dos_names.h"

namespace platform {

namespace {

bool EntryExists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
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
    case EFBIG:  // past the file-size limit: the write stores what fits, as on a full disk
      outcome.error = kAccessDenied;
      if (kind == RequestKind::kWrite) outcome.shortWrite = true;
      if (kind == RequestKind::kCreate && error != EFBIG) {
        outcome.extended = kExtendedNoDirectoryEntry;
      }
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

DosError ResolveDosName(const char* dosName, char* out, size_t outSize) {
  if (DosError error = DriveError(dosName)) return error;
  const char* p = dosName + DriveLength(dosName);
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

}  // namespace platform
