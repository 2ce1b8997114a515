/*
 * Turns away old DOS versions before the console is opened or `run` is called.
 */
#include "runtime/program.h"

#include <cstdlib>

#include "platform/console_device.h"

namespace runtime {

void RunProgram(Program& program, void (*run)(Program& program)) {
  const platform::Version version = program.version;
  if (version.major < 2) std::exit(0);
  // The minor number counts only under major 2: 3.0 passes, 2.9 does not.
  if (version.major == 2 && version.minor < 10) program.ending.FatalError(kRequiresDos210);

  platform::OpenConsole();
  run(program);
  program.ending.NormalEnd();
}

}  // namespace runtime
