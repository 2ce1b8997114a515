// A test program: starts up like pagesort and then raises the fatal error
// whose code is its first argument (decimal, or hexadecimal with 0x), so the
// report, the prompt and the exit status can be checked end to end.
#include <cstdlib>
#include <string>

#include "platform/posix_platform.h"
#include "runtime/fatal_error.h"
#include "runtime/program.h"

namespace {

uint16_t gCode = 0;

void RaiseTheCode(runtime::Program& program) {
  program.ending.FatalError(gCode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gCode = static_cast<uint16_t>(std::stoul(argv[1], nullptr, 0));
  platform::PosixPlatform dos;
  runtime::Program program(dos);
  runtime::RunProgram(program, RaiseTheCode);
}
