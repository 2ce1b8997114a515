/*
 * Turns argv into a CommandLine, then prints the result for the commands that are pure text.
 * ParseCommandLine stops at the first bad argument and returns a complaint that is already worded,
 * so ShowCommandLineText only has to pick a stream and an exit status. The two share no state: the
 * CommandLine value carries everything from one to the other.
 */
#include "runtime/command_line.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console_device.h"

#ifndef PAGESORT_VERSION
#error "PAGESORT_VERSION is set by the build (the project's version)"
#endif

namespace runtime {

namespace {

constexpr std::string_view kVersionText = "pagesort " PAGESORT_VERSION "\n";

// The exit statuses listed here repeat what kUsageErrorStatus and ExitStatusFor decide, so a
// change there needs a change in this text.
constexpr std::string_view kHelpText =
    "Usage: pagesort [OPTION]\n"
    "\n"
    "Sorts the pages of the dravelin menu in the current directory by their\n"
    "titles: the page data files PAGE1.DAT to PAGE40.DAT and their page\n"
    "password files PAGEn.PAS. Files of other names are never touched.\n"
    "\n"
    "Without an option pagesort shows a warning screen and waits for one key:\n"
    "C (or c) sorts the pages; any other key ends it with nothing changed.\n"
    "With standard input redirected, its first byte is the answer:\n"
    "  printf c | pagesort\n"
    "\n"
    "A run moves every PAGEn.DAT and PAGEn.PAS to the backup names PAGEn.BAK\n"
    "and PPASSn.BAK, completes short pages to 20 entries, writes the pages\n"
    "back as PAGE1.DAT, PAGE2.DAT, ... in title order with their passwords,\n"
    "then removes the backups. With fewer than two pages everything is put\n"
    "back. While it changes files it keeps a journal, PAGESORT.JNL; after a\n"
    "run that was cut off, run pagesort again: it puts the files of that run\n"
    "right first. Make a backup first: cp -p PAGE*.DAT PAGE*.PAS /backup/\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run   show what a run would do, and change nothing\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    sorted; or declined, or fewer than two pages (nothing changed)\n"
    "  2    usage error (an unknown option or argument)\n"
    "  n    a fatal report with error number n, after every file was put\n"
    "       back: 61 Disk full, 62 Input past end of file (a damaged page),\n"
    "       70 Permission denied, 75 Path/File access error, ...\n"
    "  1    a report without a number\n"
    "  255  a low-level failure\n"
    "\n"
    "See pagesort(1) for the journal, the files and examples.\n";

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

CommandLine UsageError(std::string_view what, std::string_view argument) {
  CommandLine line;
  line.command = Command::kUsageError;
  line.complaint = "pagesort: ";
  line.complaint += what;
  line.complaint += " '" + Printable(argument) + "' (see pagesort --help)\n";
  return line;
}

}  // namespace

// The options only set flags, and the choice waits until every argument has been read. So "--help
// foo" is a usage error, and "-n -h" shows the help whatever the order.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // After "--" even a known option or a second "--" is refused: "-- -h" complains about '-h'.
    if (optionsEnded) return UsageError("unexpected argument", argument);
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      // A lone "-" and an empty argument fall through to "unexpected argument". Bundled letters
      // such as "-nh" are one unknown option.
      dryRun = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option", argument);
    } else {
      return UsageError("unexpected argument", argument);
    }
  }
  CommandLine line;
  if (help) {
    line.command = Command::kHelp;
  } else if (version) {
    line.command = Command::kVersion;
  } else if (dryRun) {
    line.command = Command::kDryRun;
  }
  // With no flag set, also after a bare "--", the command keeps its default, kSort.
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

}  // namespace runtime
