// The command line of pagesort: which of its few things to do, where, the
// help and version texts, and the one-line complaint about anything else.
//
// Options follow getopt_long's conventions: short options combine (-ny),
// a long option may be shortened to any prefix that names it alone
// (--dry), and "--" ends the options. --help, --version and a usage error
// end before the program starts up: they touch neither the menu directory,
// the terminal nor standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

enum class Command : uint8_t {
  kSort,        // no option: the warning screen, then the run
  kDryRun,      // -n, --dry-run
  kCheck,       // -c, --check
  kHelp,        // -h, --help
  kVersion,     // -V, --version
  kUsageError,  // anything else
};

struct CommandLine {
  Command command = Command::kSort;
  // DIRECTORY: the menu directory to work in, instead of the current one.
  std::optional<std::string> directory;
  // -y, --yes: the run answers C itself; no warning screen, no input read.
  bool yes = false;
  // -q, --quiet: nothing on standard output; failures are still told on
  // standard error and by the exit status.
  bool quiet = false;
  // For kUsageError: the line for standard error, with its line end.
  std::string complaint;
};

// Reads the arguments after the program's name. An option pagesort does
// not have, or more than one DIRECTORY, makes the whole command line a
// usage error; otherwise --help wins over --version, --version over
// --check, and --check over --dry-run.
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

// Before a run starts up: makes the standard handles what the options ask
// for. A standard handle that is closed is opened on /dev/null, so that no
// file the run opens can take its number (the screen rows would go into
// that file). With --yes standard input is /dev/null: the run reads no key,
// not even for the prompt after a fatal report, and a terminal there keeps
// its settings. With --quiet standard output is /dev/null. --check reads
// no key and prints nothing: both are /dev/null.
void SetUpStandardHandles(const CommandLine& line);

// The exit statuses of a DIRECTORY that cannot be entered, in the numbering
// of the fatal reports: 76 "Path not found" when it is missing or not a
// directory, 75 "Path/File access error" when it may not be entered.
inline constexpr int kDirectoryNotFoundStatus = 76;
inline constexpr int kDirectoryAccessStatus = 75;

// Makes `directory` the current directory, so that the run works on the
// page files there by their plain names. Returns 0, or, after one line on
// standard error ("pagesort: DIR: why (error N); nothing was changed"), the
// exit status.
int EnterDirectory(const std::string& directory);

}  // namespace runtime
