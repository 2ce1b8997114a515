// pagesort: sorts the pages of a menu directory by their titles.
#include "platform/posix_platform.h"
#include "runtime/command_line.h"
#include "runtime/program.h"
#include "sortrun/dry_run.h"
#include "sortrun/sort_run.h"

int main(int argc, char** argv) {
  runtime::CommandLine line = runtime::ParseCommandLine(argc, argv);
  platform::PosixPlatform dos;
  runtime::Program program(dos);
  switch (line.command) {
    case runtime::Command::kSort:
      runtime::RunProgram(program, sortrun::SortRun);
    case runtime::Command::kDryRun:
      runtime::RunProgram(program, sortrun::DryRun);
    case runtime::Command::kHelp:
    case runtime::Command::kVersion:
    case runtime::Command::kUsageError:
      break;
  }
  // Help, version and a usage error touch neither the directory nor the
  // terminal: they end before the program starts up.
  return runtime::ShowCommandLineText(line);
}
