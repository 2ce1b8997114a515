#include "runtime/program.h"

#include <cstdlib>

#include "platform/console_device.h"
#include "platform/platform.h"
#include "runtime/fatal_error.h"

namespace runtime {

void RunProgram(void (*run)()) {
  platform::Version version = platform::Dos().SystemVersion();
  if (version.major < 2) std::exit(0);
  if (version.major == 2 && version.minor < 10) FatalError(kRequiresDos210);

  platform::SetDeviceErrorHook(FatalDeviceErrorHandler);
  platform::OpenConsole();
  run();
  NormalEnd();
}

}  // namespace runtime
