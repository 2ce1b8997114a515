/*
 * Sorts errno values into the platform's failure causes with a single stateless switch, refusing
 * access for values it does not list.
 */
#include "platform/errno_causes.h"

#include <cerrno>

namespace platform {

Cause CauseOfErrno(int error) {
  switch (error) {
    case 0:
      return Cause::kNone;
    case ENOENT:
      return Cause::kNotFound;
    case ENOTDIR:
    // These two fail while the path is being resolved, so they count against the path and not the
    // file.
    case ENAMETOOLONG:
    case ELOOP:
      return Cause::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return Cause::kAccessDenied;
    case EEXIST:
      return Cause::kExists;
    case EMFILE:
    case ENFILE:
      return Cause::kNoHandle;
    case EBADF:
      return Cause::kBadHandle;
    case EXDEV:
      return Cause::kNotSameDevice;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return Cause::kSharing;
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    // Two case labels of equal value do not compile, hence the test that the two differ.
    case EWOULDBLOCK:
#endif
      return Cause::kLocked;
    case ENOSPC:
    case EFBIG:  // past the file-size limit: a write stores what fits, as on a full disk
#ifdef EDQUOT
    case EDQUOT:
#endif
      // DosAnswerOf treats this cause as success for a write.
      return Cause::kNoRoom;
    case EROFS:
      return Cause::kWriteProtected;
    case ENXIO:
    case ENODEV:
      return Cause::kUnknownUnit;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return Cause::kNotReady;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
      return Cause::kUnknownMedium;
#endif
    case EIO:
      return Cause::kDeviceFailure;
    default:
      // Anything else refuses the request.
      return Cause::kAccessDenied;
  }
}

}  // namespace platform
