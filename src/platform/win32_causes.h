// What a Win32 error code means as a failure of a request: the one table of
// the Win32 platform, as errno_causes.h is the POSIX one's. Most codes below
// 90 are the DOS error numbers themselves.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// A code of GetLastError(); 0 is kNone, and a code the table does not know
// refuses the request (kAccessDenied).
Cause CauseOfWin32Error(uint32_t error);

}  // namespace platform
