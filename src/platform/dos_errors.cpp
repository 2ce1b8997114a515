// The errno table: what each errno of a failed POSIX call answers as a DOS
// request.
#include "platform/dos_errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/dos_names.h"

namespace platform {

// The switch works on the copy in `error`, so the stat below may overwrite errno freely. A device
// case leaves `error` at its default and takes its extended error from ExtendedOfDevice, so
// callers must test `device` before they use `error`.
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
        // This break leaves the switch: a name that cannot be resolved keeps kFileNotFound.
        if (ResolveDosName(dosName, path, sizeof path) != kNoError) break;
        DirectoryOf(path, directory, sizeof directory);
        // Only the parent is looked up: for C:\DATA\X.TXT, a missing DATA, or a DATA that is a
        // plain file, answers 3, and an existing directory leaves 2.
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
      // `error` stays kAccessDenied even for a short write, so a caller must look at `shortWrite`
      // first.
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
  // An extended error of 0 means that no case chose one, so it repeats the plain error: a missing
  // file shows 2 in both, while EBUSY keeps its sharing violation.
  if (!outcome.device && outcome.extended == 0) outcome.extended = outcome.error;
  return outcome;
}

}  // namespace platform
