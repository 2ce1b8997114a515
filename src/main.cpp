// pagesort: sorts the pages of a menu directory by their titles.
#include <string>
#include <vector>

#include "runtime/command_line.h"
#include "runtime/program.h"
#include "sortrun/dry_run.h"
#include "sortrun/sort_run.h"
#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#endif

namespace {

#ifdef _WIN32
using SystemPlatform = platform::Win32Platform;
#else
using SystemPlatform = platform::PosixPlatform;
#endif

int Main(int argc, const char* const* argv) {
  runtime::CommandLine line = runtime::ParseCommandLine(argc, argv);
  // Help, version and a usage error touch neither the directory nor the
  // terminal: they end before the program starts up.
  if (line.command != runtime::Command::kSort && line.command != runtime::Command::kDryRun) {
    return runtime::ShowCommandLineText(line);
  }
  runtime::SetUpStandardHandles(line);
  // The platform is made in the directory it works on.
  if (line.directory) {
    if (int status = runtime::EnterDirectory(*line.directory); status != 0) return status;
  }
  SystemPlatform dos;
  runtime::Program program(dos);
  if (line.command == runtime::Command::kDryRun) runtime::RunProgram(program, sortrun::DryRun);
  runtime::RunProgram(program, line.yes ? sortrun::ConfirmedSortRun : sortrun::SortRun);
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows gives them (UTF-16), taken as UTF-8: a DIRECTORY
// may have any name, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  return Main(argc, argv);
}
#endif
