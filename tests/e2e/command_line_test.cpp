// The options and the DIRECTORY of the built program: what each prints, its
// exit status and what it changes in the directory, whatever standard input
// holds; on a terminal, what --yes and --quiet leave on the screen.
#include "runtime/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/pty_session.h"

namespace e2e {
namespace {

using testsupport::ProgramRun;
using testsupport::TempDir;

ProgramRun RunWith(const TempDir& dir, std::vector<std::string> arguments,
                   std::optional<std::string> input = "c") {
  return testsupport::RunProgram(PAGESORT_BINARY,
                                 {dir.path(), std::move(input), std::move(arguments)});
}

// The program with one standard handle closed: `redirection` is "<&-" or
// ">&-" (then nothing of standard output is collected).
ProgramRun RunWithHandleClosed(const TempDir& dir, const std::string& redirection,
                               std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" " + redirection, PAGESORT_BINARY});
  return testsupport::RunProgram("/bin/sh", {dir.path(), "c", std::move(arguments)});
}

// A directory with a page that no run can read (a record cut short).
void WriteDamagedPages(const TempDir& dir) {
  dir.Write("PAGE1.DAT", Page("Bravo"));
  dir.Write("PAGE2.DAT", "\"Short\"\r\n\"a\",\"b\"");
}

// What a run without options writes after the confirmation screen.
const std::string& RowsAfterTheAnswer() {
  static const std::string rows = [] {
    TempDir dir;
    WriteSixPages(dir);
    std::string output = RunSorter(dir).output;
    EXPECT_EQ(output.rfind(ConfirmationScreen(), 0), 0u);
    return output.substr(ConfirmationScreen().size());
  }();
  return rows;
}

const std::string& DryRunPlan() {
  static const std::string plan = [] {
    TempDir dir;
    WriteSixPages(dir);
    return RunWith(dir, {"--dry-run"}).output;
  }();
  return plan;
}

TEST(CommandLineTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> arguments;
    bool help;
  };
  const Case cases[] = {
      {{"--help"}, true},   {{"-h"}, true},       {{"--version"}, false},
      {{"-V"}, false},      {{"-V", "-h"}, true}, {{"--dry-run", "--version"}, false},
      {{"-nV"}, false},     {{"--vers"}, false},  {{"--help", "--"}, true},
      {{"-qh"}, true},      {{"-yV"}, false},     {{"--help", "no-such-directory"}, true},
      {{"-V", "."}, false},
  };
  for (const Case& c : cases) {
    for (const char* input : {"c", "C\r\n", ""}) {
      SCOPED_TRACE(testing::PrintToString(c.arguments) + " with input \"" + input + "\"");
      TempDir dir;
      WriteSixPages(dir);
      DirectoryState before = StateOf(dir);
      ProgramRun run = RunWith(dir, c.arguments, input);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.errors, "");
      if (c.help) {
        EXPECT_EQ(run.output.rfind("Usage: pagesort [OPTION]... [DIRECTORY]\n", 0), 0u)
            << run.output;
        for (const char* part : {"current directory", "C (or c)", "PAGESORT.JNL", "--dry-run",
                                 "--yes", "--quiet", "--version", "Exit status", "76", "255"}) {
          EXPECT_NE(run.output.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << "help has Unix line ends";
      } else {
        EXPECT_EQ(run.output,
                  "pagesort 1.0\n"
                  "Copyright (c) 2026 the pagesort authors\n"
                  "MIT License: free to use, copy, change and share, with NO WARRANTY.\n");
      }
      EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    }
  }
}

TEST(CommandLineTest, VersionIsTheOneOnTheWarningScreen) {
  TempDir dir;
  ProgramRun run = RunWith(dir, {"--version"});
  EXPECT_EQ(run.output.rfind(std::string(testsupport::kConfirmationRows[0]) + "\n", 0), 0u);
}

// The complaints themselves are tested with the parser
// (tests/runtime/command_line_test.cpp); here that the program writes the
// parser's complaint as one line, with exit status 2 and nothing read or
// changed.
TEST(CommandLineTest, AnyOtherArgumentIsOneLineOnStandardErrorAndExitTwo) {
  const std::vector<std::string> cases[] = {
      {"--x"}, {"-nx"}, {"--help=all"}, {"--=x"}, {"-y", ".", "."}, {"-q", "--bogus"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::vector<const char*> argv{"pagesort"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    runtime::CommandLine parsed =
        runtime::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.command, runtime::Command::kUsageError);
    TempDir dir;
    WriteSixPages(dir);
    DirectoryState before = StateOf(dir);
    ProgramRun run = RunWith(dir, arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, parsed.complaint);
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1);
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  }
}

TEST(CommandLineTest, HelpThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  ProgramRun run = testsupport::RunProgram(
      "/bin/sh", {dir.path(), "", {"-c", "exec \"$0\" --help >/dev/full", PAGESORT_BINARY}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "pagesort: cannot write to standard output: No space left on device\n");
}

TEST(CommandLineTest, EndOfOptionsAloneRunsAsWithoutArguments) {
  TempDir dir;
  WriteSixPages(dir);
  DirectoryState before = StateOf(dir);
  ProgramRun declined = RunWith(dir, {"--"}, "x");
  EXPECT_EQ(declined.exitStatus, 0);
  EXPECT_EQ(declined.output, ConfirmationScreen());
  EXPECT_EQ(StateOf(dir), before);

  ProgramRun sorted = RunWith(dir, {"--"}, "c");
  EXPECT_EQ(sorted.exitStatus, 0);
  EXPECT_EQ(StateOf(dir), SortedSixPages()) << Differences(SortedSixPages(), StateOf(dir));
}

// The dry run itself is tested with the run it mirrors; here only how it
// starts: no warning screen, no key read, nothing changed.
TEST(CommandLineTest, DryRunStartsWithoutTheWarningAndChangesNothing) {
  for (const char* option : {"--dry-run", "-n"}) {
    for (std::optional<std::string> input :
         {std::optional<std::string>("c"), std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(option) + (input ? " with c on standard input" : " without input"));
      TempDir dir;
      WriteSixPages(dir);
      DirectoryState before = StateOf(dir);
      ProgramRun run = RunWith(dir, {option}, input);
      EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
      EXPECT_EQ(run.output.find("(C)ontinue"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("CAUTION"), std::string::npos) << run.output;
      EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    }
  }
}

// DIRECTORY relative and absolute, with each command, and each way it can be
// wrong: the run works there exactly as in the current directory, and the
// current directory is never touched.
TEST(CommandLineTest, DirectoryIsWhereTheRunWorks) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // MENU: the menu directory, relative or absolute
    bool absolute;
    int status;
    enum { kSorted, kUnchanged } menu;
    const std::string* output;  // nullptr: none
    const char* errors;
  };
  const std::string none;
  const std::string answered = ConfirmationScreen() + RowsAfterTheAnswer();
  const Case cases[] = {
      {"relative, answered c", {"MENU"}, false, 0, Case::kSorted, &answered, ""},
      {"absolute, --yes", {"--yes", "MENU"}, true, 0, Case::kSorted, &RowsAfterTheAnswer(), ""},
      {"after the options end",
       {"-y", "--", "MENU"},
       false,
       0,
       Case::kSorted,
       &RowsAfterTheAnswer(),
       ""},
      {"dry run", {"MENU", "-n"}, true, 0, Case::kUnchanged, &DryRunPlan(), ""},
      {"quiet", {"-qy", "MENU"}, false, 0, Case::kSorted, &none, ""},
      {"missing",
       {"-y", "no-such-menu"},
       false,
       76,
       Case::kUnchanged,
       &none,
       "pagesort: no-such-menu: No such file or directory (error 76); nothing was changed\n"},
      {"missing, quiet dry run",
       {"-nq", "/no/such/menu"},
       false,
       76,
       Case::kUnchanged,
       &none,
       "pagesort: /no/such/menu: No such file or directory (error 76); nothing was changed\n"},
      {"a file",
       {"-y", "MENU/PAGE1.DAT"},
       true,
       76,
       Case::kUnchanged,
       &none,
       nullptr},  // names the absolute path
      {"a dash",
       {"-y", "--", "-"},
       false,
       76,
       Case::kUnchanged,
       &none,
       "pagesort: -: No such file or directory (error 76); nothing was changed\n"},
      {"control bytes",
       {"-y", "a\nb\x1b[2J"},
       false,
       76,
       Case::kUnchanged,
       &none,
       "pagesort: a\\x0Ab\\x1B[2J: No such file or directory (error 76); nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir menu;
    WriteSixPages(menu);
    TempDir here;  // the current directory, with pages of its own
    WriteSixPages(here);
    const DirectoryState menuBefore = StateOf(menu);
    const DirectoryState hereBefore = StateOf(here);
    std::string path = c.absolute ? menu.path().string() : "../" + menu.path().filename().string();
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument.rfind("MENU", 0) == 0) argument.replace(0, 4, path);
    }

    ProgramRun run = RunWith(here, arguments);
    EXPECT_EQ(run.exitStatus, c.status) << run.errors;
    if (c.output != nullptr) {
      EXPECT_EQ(run.output, *c.output);
    }
    if (c.errors != nullptr) {
      EXPECT_EQ(run.errors, c.errors);
    } else {
      EXPECT_EQ(run.errors, "pagesort: " + path +
                                "/PAGE1.DAT: Not a directory (error 76); nothing was changed\n");
    }
    const DirectoryState expected = c.menu == Case::kSorted ? SortedSixPages() : menuBefore;
    EXPECT_EQ(StateOf(menu), expected) << Differences(expected, StateOf(menu));
    EXPECT_EQ(StateOf(here), hereBefore) << Differences(hereBefore, StateOf(here));
  }
}

// With DIRECTORY, the line on standard error names the files as the user
// reaches them from where the program was started (DIRECTORY/FILE, the lock
// DIRECTORY itself), and its advice works from there: for the run, the dry
// run and the check alike.
TEST(CommandLineTest, WithADirectoryTheLinesNameTheFilesAsTheUserGaveThem) {
  struct Case {
    const char* what;
    void (*make)(const TempDir& menu);
    const char* line;  // DIR: the DIRECTORY as given
  };
  const Case cases[] = {
      {"a read-only page the run would remove",
       [](const TempDir& menu) { SetMode(menu, "PAGE3.DAT", 0444); },
       "pagesort: DIR/PAGE3.DAT: read-only, so pagesort could not remove the old copy once the "
       "run is done: make it writable (chmod u+w DIR/PAGE3.DAT) and run pagesort again (error "
       "75)"},
      {"a damaged page",
       [](const TempDir& menu) { menu.Write("PAGE2.DAT", "\"Short\"\r\n\"a\",\"b\""); },
       "pagesort: DIR/PAGE2.DAT: input ends inside a record (error 62)"},
      {"the lock held by another process", nullptr,
       "pagesort: DIR: another process holds a lock on this directory (another pagesort run?); "
       "try again when it has ended (error 70)"},
  };
  for (const Case& c : cases) {
    TempDir here;
    TempDir menu;
    WriteSixPages(menu);
    if (c.make != nullptr) c.make(menu);
    // The lock as another run holds it.
    int locked = -1;
    if (c.make == nullptr) {
      locked = open(menu.path().c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(flock(locked, LOCK_EX), 0);
    }
    const DirectoryState before = StateOf(menu);
    const std::string relative = "../" + menu.path().filename().string();
    for (const std::string& given : {relative, relative + "/", menu.path().string()}) {
      for (const char* option : {"-yq", "-nq", "-c"}) {
        SCOPED_TRACE(std::string(c.what) + ", " + option + " " + given);
        ProgramRun run = RunWith(here, {option, given});
        std::string wanted = c.line;
        for (size_t at; (at = wanted.find("DIR")) != std::string::npos;) {
          // "DIR/" after a DIRECTORY that ends in a slash: one slash.
          const bool slash = given.ends_with('/') && wanted.compare(at + 3, 1, "/") == 0;
          wanted.replace(at, slash ? 4 : 3, given);
        }
        EXPECT_EQ(run.errors.substr(0, run.errors.rfind("; ")), wanted);
        EXPECT_EQ(run.output, "");
      }
    }
    if (locked >= 0) close(locked);
    EXPECT_EQ(StateOf(menu), before) << Differences(before, StateOf(menu));
  }
}

// The advice is a command to type: a DIRECTORY of spaces, quotes and shell
// syntax is quoted in it, so that it does what it says and nothing else,
// and a control byte cannot break the line.
TEST(CommandLineTest, TheAdviceQuotesADirectoryThatAShellWouldReadOtherwise) {
  TempDir here;
  const std::string menu = "my menu's $(touch INJECTED)";
  std::filesystem::create_directory(here / menu);
  for (int n = 1; n <= 2; ++n) {
    here.Write(menu + "/PAGE" + std::to_string(n) + ".DAT", Page(n == 1 ? "Bravo" : "Alpha"));
  }
  std::filesystem::permissions(here / menu / "PAGE1.DAT", std::filesystem::perms(0444));
  ProgramRun run = RunWith(here, {"-yq", menu});
  ASSERT_EQ(run.exitStatus, 75);
  const std::string quoted = "'my menu'\\''s $(touch INJECTED)/PAGE1.DAT'";
  EXPECT_NE(run.errors.find("(chmod u+w " + quoted + ")"), std::string::npos) << run.errors;
  // The advice, as a shell runs it, makes the page writable and runs nothing
  // else.
  const size_t from = run.errors.find("(chmod ") + 1;
  const std::string advice = run.errors.substr(from, run.errors.find(") and run", from) - from);
  ProgramRun shell =
      testsupport::RunProgram("/bin/sh", {here.path(), std::nullopt, {"-c", advice}});
  EXPECT_EQ(shell.exitStatus, 0) << shell.errors;
  EXPECT_FALSE(here.Exists("INJECTED"));
  EXPECT_EQ(RunWith(here, {"-yq", menu}).exitStatus, 0);
  EXPECT_EQ(here.Read(menu + "/PAGE1.DAT"), Page("Alpha"));

  // A newline in the DIRECTORY is shown as \x0A: the line stays one line.
  const std::string twoLines = "two\nlines";
  std::filesystem::create_directory(here / twoLines);
  here.Write(twoLines + "/PAGE1.DAT", Page("B"));
  here.Write(twoLines + "/PAGE2.DAT", "\"Short\"\r\n\"a\",\"b\"");
  run = RunWith(here, {"-yq", twoLines});
  EXPECT_EQ(run.exitStatus, 62);
  EXPECT_EQ(run.errors,
            "pagesort: two\\x0Alines/PAGE2.DAT: input ends inside a record (error 62); nothing was "
            "changed\n");
}

// A directory that may not be entered. Root may enter any directory, so as
// root the program runs as the user nobody.
TEST(CommandLineTest, DirectoryThatMayNotBeEnteredIsRefused) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::create_directory(dir / "locked");
  dir.Write("locked/PAGE1.DAT", Page("Bravo"));
  dir.Write("locked/PAGE2.DAT", Page("Alpha"));
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  std::string program = PAGESORT_BINARY;
  std::vector<std::string> arguments = {"-y", "locked"};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // A copy that nobody may run, wherever the build is.
    std::filesystem::copy_file(PAGESORT_BINARY, dir / "pagesort");
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         (dir / "pagesort").string()});
    program = "/usr/bin/setpriv";
  }
  ProgramRun run = testsupport::RunProgram(program, {dir.path(), std::nullopt, arguments});
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "pagesort: locked: Permission denied (error 75); nothing was changed\n");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  EXPECT_EQ(dir.Read("locked/PAGE1.DAT"), Page("Bravo"));
  EXPECT_EQ(dir.Read("locked/PAGE2.DAT"), Page("Alpha"));
}

// --yes answers C without reading input, --quiet writes nothing on standard
// output, each alone and with the other options, whatever standard input
// holds or with a standard handle closed.
TEST(CommandLineTest, YesAndQuiet) {
  enum class Input { kC, kX, kEmpty, kClosed };
  enum class Output { kNone, kRowsAfterTheAnswer, kDryRunPlan, kClosed };
  struct Case {
    std::vector<std::string> arguments;
    Input input;
    Output output;
    bool sorted;
  };
  const Case cases[] = {
      {{"-y"}, Input::kClosed, Output::kRowsAfterTheAnswer, true},
      // The x that would decline is never read.
      {{"--yes"}, Input::kX, Output::kRowsAfterTheAnswer, true},
      {{"-y"}, Input::kEmpty, Output::kRowsAfterTheAnswer, true},
      // No screen row lands in a page file on the closed handle's number.
      {{"-y"}, Input::kC, Output::kClosed, true},
      {{"-q"}, Input::kC, Output::kNone, true},
      {{"--quiet"}, Input::kX, Output::kNone, false},
      {{"-q"}, Input::kEmpty, Output::kNone, false},
      {{"-qy"}, Input::kClosed, Output::kNone, true},
      {{"-ny"}, Input::kClosed, Output::kDryRunPlan, false},
      {{"-nq"}, Input::kC, Output::kNone, false},
      {{"--dry", "--qui", "--ye"}, Input::kClosed, Output::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " input " +
                 std::to_string(static_cast<int>(c.input)) + " output " +
                 std::to_string(static_cast<int>(c.output)));
    TempDir dir;
    WriteSixPages(dir);
    const DirectoryState before = StateOf(dir);
    ProgramRun run;
    if (c.input == Input::kClosed) {
      run = RunWithHandleClosed(dir, "<&-", c.arguments);
    } else if (c.output == Output::kClosed) {
      run = RunWithHandleClosed(dir, ">&-", c.arguments);
    } else {
      run = RunWith(dir, c.arguments, c.input == Input::kC ? "c" : c.input == Input::kX ? "x" : "");
    }
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "");
    switch (c.output) {
      case Output::kNone:
      case Output::kClosed:
        EXPECT_EQ(run.output, "");
        break;
      case Output::kRowsAfterTheAnswer:
        EXPECT_EQ(run.output, RowsAfterTheAnswer());
        break;
      case Output::kDryRunPlan:
        EXPECT_EQ(run.output, DryRunPlan());
        break;
    }
    const DirectoryState expected = c.sorted ? SortedSixPages() : before;
    EXPECT_EQ(StateOf(dir), expected) << Differences(expected, StateOf(dir));
  }
}

// A failure with --quiet: nothing on standard output, the line on standard
// error and the status stay; with --yes alone the report is there.
TEST(CommandLineTest, FailuresKeepTheirStatusAndLineWithQuiet) {
  struct Case {
    std::vector<std::string> arguments;
    bool report;
    const char* errors;
  };
  const Case cases[] = {
      {{"-qy"},
       false,
       "pagesort: PAGE2.DAT: input ends inside a record (error 62); nothing was changed\n"},
      {{"-y"},
       true,
       "pagesort: PAGE2.DAT: input ends inside a record (error 62); nothing was changed\n"},
      {{"-nq"},
       false,
       "pagesort: PAGE2.DAT: input ends inside a record (error 62); a run would stop here, "
       "before any change (a dry run changes nothing)\n"},
      {{"--check"},
       false,
       "pagesort: PAGE2.DAT: input ends inside a record (error 62); a run would stop here, "
       "before any change (a check changes nothing)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    TempDir dir;
    WriteDamagedPages(dir);
    const DirectoryState before = StateOf(dir);
    ProgramRun run = RunWithHandleClosed(dir, "<&-", c.arguments);
    EXPECT_EQ(run.exitStatus, 62);
    EXPECT_EQ(run.errors, c.errors);
    if (c.report) {
      EXPECT_TRUE(EndsWithReport(run.output, "Input past end of file")) << run.output;
    } else {
      EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  }
}

// On a terminal: --yes shows no warning screen, clears nothing, leaves the
// terminal's settings alone and, after a fatal report, waits for no key;
// --quiet shows nothing but the line on standard error, and a fatal report
// waits for no key either.
TEST(CommandLineTest, YesAndQuietOnATerminal) {
  enum class Pages { kTwo, kOne, kDamaged };
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    Pages pages;
    const char* keys;  // typed once the program runs
    int status;
  };
  const Case cases[] = {
      {"--yes", {"-y"}, Pages::kTwo, "", 0},
      // Not even before the abort message is the screen cleared.
      {"--yes, one page", {"-y"}, Pages::kOne, "", 0},
      {"--yes, a damaged page", {"-y"}, Pages::kDamaged, "", 62},
      {"--quiet, answered c", {"-q"}, Pages::kTwo, "c", 0},
      {"--quiet, a damaged page", {"-q"}, Pages::kDamaged, "c", 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const bool damaged = c.pages == Pages::kDamaged;
    if (damaged) {
      WriteDamagedPages(dir);
    } else {
      dir.Write("PAGE1.DAT", Page("Bravo"));
      if (c.pages == Pages::kTwo) dir.Write("PAGE2.DAT", Page("Alpha"));
    }
    testsupport::PtyOptions options;
    options.directory = dir.path();
    options.arguments = c.arguments;
    testsupport::PtySession session(PAGESORT_BINARY, options);
    if (*c.keys != '\0') {
      // Typed once the program reads keys (its terminal echoes no more), as
      // a person who sees no screen types anyway.
      for (int wait = 0; wait < 1000 && (session.Settings().c_lflag & ECHO) != 0; ++wait) {
        session.Pump(std::chrono::milliseconds(10));
      }
      session.Send(c.keys);
    }
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    EXPECT_EQ(session.ExitStatus(), c.status);
    const std::string& output = session.Output();
    EXPECT_EQ(output.find("Hit any key"), std::string::npos) << session.Screen();
    EXPECT_EQ(output.find("CAUTION"), std::string::npos);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << testing::PrintToString(output);
    EXPECT_TRUE(testsupport::SameTerminalSettings(session.SettingsBefore(), session.Settings()));
    if (c.arguments[0] == "-q") {
      EXPECT_EQ(output, damaged ? "pagesort: PAGE2.DAT: input ends inside a record (error 62); "
                                  "nothing was changed\r\n"
                                : "");
    } else {
      EXPECT_EQ(session.Row(2), "Reading data from: PAGE1.DAT files.") << session.Screen();
    }
    if (c.pages == Pages::kOne) {
      EXPECT_NE(session.Screen().find("Only 1 page data file was found."), std::string::npos)
          << session.Screen();
    }
    if (!damaged) {
      EXPECT_EQ(dir.Read("PAGE1.DAT"), Page(c.pages == Pages::kTwo ? "Alpha" : "Bravo"));
    }
  }
}

}  // namespace
}  // namespace e2e
