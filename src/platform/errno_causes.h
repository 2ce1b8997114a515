// What an errno means as a failure of a request: the one errno table, for
// the POSIX platform and for everything that fails a request with an errno
// as the kernel would (the tests' in-memory platform and fault injector).
#pragma once

#include "platform/platform.h"

namespace platform {

// ENOENT is kNotFound here: whether a directory of the path is missing
// instead is for the platform, which knows the path, to decide.
Cause CauseOfErrno(int error);

}  // namespace platform
