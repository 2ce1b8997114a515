// pagesort: sorts the pages of a menu directory by their titles.
#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#endif
#include "runtime/command_line.h"
#include "runtime/program.h"
#include "sortrun/dry_run.h"
#include "sortrun/sort_run.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // The arguments as Windows keeps them (UTF-16), taken as UTF-8: a
  // DIRECTORY may have any name, whatever the code page.
  platform::Utf8Arguments arguments;
  argc = arguments.count();
  argv = arguments.values();
#endif
  runtime::CommandLine line = runtime::ParseCommandLine(argc, argv);
  // Help, version and a usage error touch neither the directory nor the
  // terminal: they end before the program starts up.
  if (line.command != runtime::Command::kSort && line.command != runtime::Command::kDryRun &&
      line.command != runtime::Command::kCheck) {
    return runtime::ShowCommandLineText(line);
  }
  runtime::SetUpStandardHandles(line);
  // The platform is made in the directory it works on.
  if (line.directory) {
    if (int status = runtime::EnterDirectory(*line.directory); status != 0) return status;
  }
#ifdef _WIN32
  platform::Win32Platform dos;
#else
  platform::PosixPlatform dos;
#endif
  runtime::Program program(dos);
  // Messages name the files as the user reaches them: DIRECTORY/FILE.
  if (line.directory) program.ending.SetShownDirectory(*line.directory);
  if (line.command == runtime::Command::kDryRun) runtime::RunProgram(program, sortrun::DryRun);
  if (line.command == runtime::Command::kCheck) runtime::RunProgram(program, sortrun::Check);
  runtime::RunProgram(program, line.yes ? sortrun::ConfirmedSortRun : sortrun::SortRun);
}
