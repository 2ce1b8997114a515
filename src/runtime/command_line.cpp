#include "runtime/command_line.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console_device.h"
#ifdef _WIN32
#include "platform/win32_causes.h"
#include "platform/win32_platform.h"
#endif

#ifndef PAGESORT_VERSION
#error "PAGESORT_VERSION is set by the build (the project's version)"
#endif

namespace runtime {

namespace {

// The lines of the help that name this system's own commands and manual.
#ifdef _WIN32
#define PAGESORT_HELP_BACKUP "copy PAGE*.* D:\\BACKUP\\\n"
#define PAGESORT_HELP_SEE_ALSO "See README.txt for the journal, the files and examples.\n"
#else
#define PAGESORT_HELP_BACKUP "cp -p PAGE*.DAT PAGE*.PAS /backup/\n"
#define PAGESORT_HELP_SEE_ALSO "See pagesort(1) for the journal, the files and examples.\n"
#endif

constexpr std::string_view kVersionText =
    "pagesort " PAGESORT_VERSION
    "\n"
    "Copyright (c) 2026 the pagesort authors\n"
    "MIT License: free to use, copy, change and share, with NO WARRANTY.\n";

constexpr std::string_view kHelpText =
    "Usage: pagesort [OPTION]... [DIRECTORY]\n"
    "\n"
    "Sorts the pages of the dravelin menu in DIRECTORY (without one, in the\n"
    "current directory) by their titles: the page data files PAGE1.DAT to\n"
    "PAGE40.DAT and their page password files PAGEn.PAS. Files of other names\n"
    "are never touched.\n"
    "\n"
    "Without --yes pagesort shows a warning screen and waits for one key:\n"
    "C (or c) sorts the pages; any other key ends it with nothing changed.\n"
    "With standard input redirected, its first byte is the answer.\n"
    "\n"
    "A run moves every PAGEn.DAT and PAGEn.PAS it rewrites to the backup names\n"
    "PAGEn.BAK and PPASSn.BAK, completes short pages to 20 entries, writes the\n"
    "pages back as PAGE1.DAT, PAGE2.DAT, ... in title order with their\n"
    "passwords, then removes the backups. A page that keeps its number and its\n"
    "bytes is left as it is: on a sorted, complete menu a run changes nothing.\n"
    "With fewer than two pages nothing is sorted: the page keeps its names\n"
    "(completed when it is short). An old backup whose bytes no page holds (a\n"
    "copy you made) is kept as PAGEn.OLD or PPASSn.OLD. A page keeps its first\n"
    "21 lines; its lines must end in CR LF. While it changes files it keeps a\n"
    "journal, PAGESORT.JNL; after a run that was cut off, run pagesort again:\n"
    "it puts the files of that run right first. Make a backup first:\n" PAGESORT_HELP_BACKUP
    "\n"
    "Options:\n"
    "  -n, --dry-run   show what a run would do, and change nothing; it ends\n"
    "                  as the run would, with the run's status and line\n"
    "  -c, --check     show nothing and change nothing: exit 0 when a run would\n"
    "                  change nothing, 1 when it would change something, or\n"
    "                  the status with which the run would stop\n"
    "  -y, --yes       sort without the warning screen, reading no input\n"
    "  -q, --quiet     print nothing on standard output; failures are still\n"
    "                  told on standard error and by the exit status\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and the licence, and exit\n"
    "\n"
    "Exit status:\n"
    "  0    sorted, or nothing to change; or declined; or fewer than two pages\n"
    "       (nothing sorted)\n"
    "  1    --check: a run would change something; else a report without a\n"
    "       number\n"
    "  2    usage error (an unknown option, or more than one DIRECTORY)\n"
    "  76   DIRECTORY is missing or not a directory (nothing changed)\n"
    "  75   DIRECTORY may not be entered (nothing changed)\n"
    "  n    a fatal report with error number n, after every file was put\n"
    "       back: 61 Disk full, 62 Input past end of file (a damaged page),\n"
    "       70 Permission denied, 75 Path/File access error, ...\n"
    "  255  a low-level failure\n"
    "\n"
    "In a script: pagesort --check DIR || pagesort --yes DIR\n"
    "\n" PAGESORT_HELP_SEE_ALSO;

// The options, each with its long name and its short letter.
constexpr option kOptions[] = {
    {"check", no_argument, nullptr, 'c'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"yes", no_argument, nullptr, 'y'},
    {nullptr, 0, nullptr, 0},
};
constexpr char kShortOptions[] = "cnhqVy";

// The argument as it can stand on one line of standard error: a byte that
// is not printable ASCII is shown as \xHH.
std::string Printable(std::string_view argument) {
  // A backslash is escaped too, so a literal \x41 typed by the user cannot be mistaken for an
  // escaped byte: a\b comes out as a\x5Cb.
  std::string text;
  for (unsigned char c : argument) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      // Backslash, x, two digits and the closing zero fill the five bytes. The unsigned loop
      // variable keeps a byte such as 0xE9 at two digits.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// "pagesort: WHAT (see pagesort --help)", WHAT naming the argument in quotes.
CommandLine UsageError(std::string_view what) {
  CommandLine line;
  line.command = Command::kUsageError;
  line.complaint = "pagesort: ";
  line.complaint += what;
  line.complaint += " (see pagesort --help)\n";
  return line;
}

std::string Quoted(std::string_view argument) {
  return "'" + Printable(argument) + "'";
}

// What getopt_long refused, with its error messages off: `optionLetter` is
// its optopt, `argument` the argument it was reading. It sets optopt to the
// letter of an unknown short option or of a long option given an argument
// it does not take, and to 0 for a long option that it could not match to
// exactly one option.
CommandLine Refused(int optionLetter, std::string_view argument) {
  for (const option& known : kOptions) {
    if (known.name != nullptr && known.val == optionLetter) {
      return UsageError("option " + Quoted(std::string("--") + known.name) + " takes no argument");
    }
  }
  if (optionLetter != 0) {
    return UsageError("unknown option " +
                      Quoted(std::string{'-', static_cast<char>(optionLetter)}));
  }
  std::string_view name = argument.substr(2, argument.find('=') - 2);
  int matches = 0;
  for (const option& known : kOptions) {
    if (known.name != nullptr && std::string_view(known.name).starts_with(name)) ++matches;
  }
  return UsageError((matches > 1 ? "ambiguous option " : "unknown option ") + Quoted(argument));
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  // getopt_long puts the options before the other arguments by reordering
  // the pointers; the strings stay as they are.
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
  arguments.push_back(nullptr);
  opterr = 0;  // the complaint is ours
  optind = 0;  // a fresh scan, also after an earlier one
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool check = false;
  CommandLine line;
  for (;;) {
    int letter = getopt_long(argc, arguments.data(), kShortOptions, kOptions, nullptr);
    if (letter == -1) break;
    switch (letter) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'n':
        dryRun = true;
        break;
      case 'c':
        check = true;
        break;
      case 'y':
        line.yes = true;
        break;
      case 'q':
        line.quiet = true;
        break;
      default:
        return Refused(optopt, arguments[optind - 1]);
    }
  }
  if (optind < argc) line.directory = arguments[optind];
  if (optind + 1 < argc) return UsageError("unexpected argument " + Quoted(arguments[optind + 1]));
  if (help) {
    line.command = Command::kHelp;
  } else if (version) {
    line.command = Command::kVersion;
  } else if (check) {
    line.command = Command::kCheck;
  } else if (dryRun) {
    line.command = Command::kDryRun;
  }
  return line;
}

// The view points into a constant with static storage, so it stays valid for the whole run; the
// same holds for VersionText.
std::string_view HelpText() {
  return kHelpText;
}

std::string_view VersionText() {
  return kVersionText;
}

// Must not be called for kSort or kDryRun: whatever is neither a usage error nor kHelp prints the
// version text.
int ShowCommandLineText(const CommandLine& line) {
  if (line.command == Command::kUsageError) {
    platform::WriteAll(STDERR_FILENO, line.complaint);
    return kUsageErrorStatus;
  }
  std::string_view text = line.command == Command::kHelp ? HelpText() : VersionText();
  if (!platform::WriteAll(STDOUT_FILENO, text)) {
    std::string failure = "pagesort: cannot write to standard output: ";
    failure += std::strerror(errno);
    failure += "\n";
    platform::WriteAll(STDERR_FILENO, failure);
    return 1;
  }
  return 0;
}

namespace {

#ifndef _WIN32

// Puts /dev/null on standard handle `fd`, or only where it is closed.
void NullHandle(int fd, bool onlyWhereClosed) {
  if (onlyWhereClosed && fcntl(fd, F_GETFD) != -1) return;
  int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (null < 0) return;
  if (null != fd) {
    dup2(null, fd);
    close(null);
  }
}

#else  // _WIN32

// Puts NUL, Windows' /dev/null, on standard handle `fd` (0, 1 or 2), or
// only where it is closed: the C run-time's descriptor and the system's
// standard handle both, which the console reads and writes through.
void NullHandle(int fd, bool onlyWhereClosed) {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE current = GetStdHandle(which[fd]);
  const bool open = current != nullptr && current != INVALID_HANDLE_VALUE &&
                    (GetFileType(current) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
  if (onlyWhereClosed && open) return;
  HANDLE null = CreateFileW(L"NUL", fd == STDIN_FILENO ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return;
  int opened =
      _open_osfhandle(reinterpret_cast<intptr_t>(null), fd == STDIN_FILENO ? _O_RDONLY : _O_WRONLY);
  if (opened < 0) {
    CloseHandle(null);
    return;
  }
  if (opened != fd) {
    _dup2(opened, fd);
    _close(opened);
  }
  SetStdHandle(which[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

#endif  // _WIN32

}  // namespace

void SetUpStandardHandles(const CommandLine& line) {
  // From 0 up: each handle is open once its turn is over, whatever number
  // the /dev/null opened for it got.
  const bool check = line.command == Command::kCheck;
  NullHandle(STDIN_FILENO, !line.yes && !check);
  NullHandle(STDOUT_FILENO, !line.quiet && !check);
  NullHandle(STDERR_FILENO, true);
}

#ifndef _WIN32

int EnterDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) == 0) return 0;
  int error = errno;
  // As the run numbers a path it cannot use: 76 where a part of it is not
  // there (or not a directory), 75 for every other refusal.
  bool notFound = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
  int status = notFound ? kDirectoryNotFoundStatus : kDirectoryAccessStatus;
  platform::WriteErrorLine("pagesort: " + Printable(directory) + ": " + std::strerror(error) +
                           " (error " + std::to_string(status) + "); nothing was changed");
  return status;
}

#else  // _WIN32

// DIRECTORY as a Windows path, relative or absolute, on any drive.
int EnterDirectory(const std::string& directory) {
  std::wstring wide;
  DWORD error = ERROR_NO_UNICODE_TRANSLATION;
  if (directory.empty()) {
    error = ERROR_PATH_NOT_FOUND;
  } else if (platform::WideFromUtf8(directory, &wide)) {
    if (SetCurrentDirectoryW(wide.c_str())) return 0;
    error = GetLastError();
  }
  // As on POSIX: 76 where the directory is not there (or is no directory,
  // or on a drive that is not there), 75 for every other refusal.
  const platform::Cause cause = platform::CauseOfWin32Error(error);
  bool notFound = cause == platform::Cause::kNotFound || cause == platform::Cause::kPathNotFound ||
                  cause == platform::Cause::kInvalidDrive;
  int status = notFound ? kDirectoryNotFoundStatus : kDirectoryAccessStatus;
  platform::WriteErrorLine("pagesort: " + Printable(directory) + ": " +
                           platform::SystemWords(static_cast<int>(error)) + " (error " +
                           std::to_string(status) + "); nothing was changed");
  return status;
}

#endif  // _WIN32

}  // namespace runtime
