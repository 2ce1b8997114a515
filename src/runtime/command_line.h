// The command line of pagesort: which of its few things to do, the help
// and version texts, and the one-line complaint about anything else.
//
// Nothing here touches the menu directory, the terminal or standard input:
// --help, --version and a usage error end before the program starts up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

enum class Command : uint8_t {
  kSort,        // no argument: the warning screen, then the run
  kDryRun,      // -n, --dry-run
  kHelp,        // -h, --help
  kVersion,     // -V, --version
  kUsageError,  // anything else
};

struct CommandLine {
  Command command = Command::kSort;
  // For kUsageError: the line for standard error, with its line end.
  std::string complaint;
};

// Reads the arguments after the program's name. Any argument that is not an
// option of pagesort makes the whole command line a usage error; otherwise
// --help wins over --version, and --version over --dry-run. "--" ends the
// options (pagesort takes no other arguments).
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help and of --version, each line ending in LF.
std::string_view HelpText();
std::string_view VersionText();

// The exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

// Carries out kHelp, kVersion and kUsageError: writes the text to standard
// output (the complaint to standard error) and returns the exit status. A
// text that cannot be written is a failure (status 1), told on standard
// error.
int ShowCommandLineText(const CommandLine& line);

}  // namespace runtime
