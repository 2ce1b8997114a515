// Start-up: what runs before the sort run and hands control to it.
#pragma once

namespace runtime {

// Checks the system version (below 2: ends at once with nothing shown;
// below 2.10: reports 9800h), notes whether the standard handles are the
// console, installs FatalDeviceErrorHandler, then calls `run` and ends the
// program normally when it returns.
[[noreturn]] void RunProgram(void (*run)());

}  // namespace runtime
