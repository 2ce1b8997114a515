// The options of the built program: what each prints, its exit status, and
// that help, version and a usage error leave the directory as it was,
// whatever standard input holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace e2e {
namespace {

// Runs the built program with `dir` as its directory and `input` as its standard input. The
// default "c" is the key that starts a sort, so a test that leaves `input` out would see the
// directory change if the program went on to sort.
testsupport::ProgramRun RunWith(const testsupport::TempDir& dir, std::vector<std::string> arguments,
                                std::optional<std::string> input = "c") {
  return testsupport::RunProgram(PAGESORT_BINARY,
                                 {dir.path(), std::move(input), std::move(arguments)});
}

// Runs each argument list against each input in a fresh directory of six pages, so a change made
// by one run cannot hide in the starting state of the next.
TEST(CommandLineTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> arguments;
    bool help;
  };
  // The mixed lists fix the precedence: help wins over version even when it comes second, and
  // version wins over a dry run. A closing "--" with nothing after it is accepted.
  const Case cases[] = {
      {{"--help"}, true},       {{"-h"}, true},       {{"--version"}, false},
      {{"-V"}, false},          {{"-V", "-h"}, true}, {{"--dry-run", "--version"}, false},
      {{"--help", "--"}, true},
  };
  for (const Case& c : cases) {
    for (const char* input : {"c", "C\r\n", ""}) {
      SCOPED_TRACE(testing::PrintToString(c.arguments) + " with input \"" + input + "\"");
      testsupport::TempDir dir;
      WriteSixPages(dir);
      DirectoryState before = StateOf(dir);
      testsupport::ProgramRun run = RunWith(dir, c.arguments, input);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.errors, "");
      if (c.help) {
        // Searching backwards from position 0 can match only at the very start, so this checks a
        // prefix: text printed before the usage line fails it.
        EXPECT_EQ(run.output.rfind("Usage: pagesort [OPTION]\n", 0), 0u) << run.output;
        for (const char* part : {"current directory", "C (or c)", "PAGESORT.JNL", "--dry-run",
                                 "--version", "Exit status", "255"}) {
          EXPECT_NE(run.output.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << "help has Unix line ends";
      } else {
        EXPECT_EQ(run.output, "pagesort 1.0\n");
      }
      EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    }
  }
}

// Ties the --version line to the first row of the confirmation screen, so a version number changed
// in only one of the two places fails here.
TEST(CommandLineTest, VersionIsTheOneOnTheWarningScreen) {
  testsupport::TempDir dir;
  testsupport::ProgramRun run = RunWith(dir, {"--version"});
  EXPECT_EQ(run.output, std::string(testsupport::kConfirmationRows[0]) + "\n");
}

TEST(CommandLineTest, AnyOtherArgumentIsOneLineOnStandardErrorAndExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  // Short options cannot be bundled: "-nV" is refused whole although -n and -V are each valid. An
  // unknown option wins over a --help before it, and after "--" even "--help" counts as a plain
  // argument, as does a lone "-".
  const Case cases[] = {
      {{"--x"}, "pagesort: unknown option '--x' (see pagesort --help)\n"},
      {{"-x"}, "pagesort: unknown option '-x' (see pagesort --help)\n"},
      {{"-nV"}, "pagesort: unknown option '-nV' (see pagesort --help)\n"},
      {{"--help=all"}, "pagesort: unknown option '--help=all' (see pagesort --help)\n"},
      {{"--help", "--bogus"}, "pagesort: unknown option '--bogus' (see pagesort --help)\n"},
      {{"PAGE1.DAT"}, "pagesort: unexpected argument 'PAGE1.DAT' (see pagesort --help)\n"},
      {{"-"}, "pagesort: unexpected argument '-' (see pagesort --help)\n"},
      {{"--", "--help"}, "pagesort: unexpected argument '--help' (see pagesort --help)\n"},
      {{""}, "pagesort: unexpected argument '' (see pagesort --help)\n"},
      // The complaint stays one line whatever the argument holds.
      {{"a\nb\x1b[2J"}, "pagesort: unexpected argument 'a\\x0Ab\\x1B[2J' (see pagesort --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    testsupport::TempDir dir;
    WriteSixPages(dir);
    DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run = RunWith(dir, c.arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.complaint);
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  }
}

TEST(CommandLineTest, HelpThatCannotBeWrittenIsAFailure) {
  testsupport::TempDir dir;
  // The word after the -c script becomes $0, which hands the shell the program's path without
  // quoting it into the script. Writes to /dev/full fail for lack of space, and exec replaces the
  // shell, so the exit status is the program's own.
  testsupport::ProgramRun run = testsupport::RunProgram(
      "/bin/sh", {dir.path(), "", {"-c", "exec \"$0\" --help >/dev/full", PAGESORT_BINARY}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "pagesort: cannot write to standard output: No space left on device\n");
}

TEST(CommandLineTest, EndOfOptionsAloneRunsAsWithoutArguments) {
  testsupport::TempDir dir;
  WriteSixPages(dir);
  DirectoryState before = StateOf(dir);
  // Any key but C declines, here "x". That run must leave the pages unsorted, because the accepted
  // run below starts from the same directory.
  testsupport::ProgramRun declined = RunWith(dir, {"--"}, "x");
  EXPECT_EQ(declined.exitStatus, 0);
  EXPECT_EQ(declined.output, ConfirmationScreen());
  EXPECT_EQ(StateOf(dir), before);

  testsupport::ProgramRun sorted = RunWith(dir, {"--"}, "c");
  EXPECT_EQ(sorted.exitStatus, 0);
  EXPECT_EQ(StateOf(dir), SortedSixPages()) << Differences(SortedSixPages(), StateOf(dir));
}

// The dry run itself is tested with the run it mirrors; here only how it
// starts: no warning screen, no key read, nothing changed.
TEST(CommandLineTest, DryRunStartsWithoutTheWarningAndChangesNothing) {
  for (const char* option : {"--dry-run", "-n"}) {
    // With "c" waiting, a run that still asked for the key would go on to sort and fail the state
    // check; the empty optional covers a start with no input given.
    for (std::optional<std::string> input :
         {std::optional<std::string>("c"), std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(option) + (input ? " with c on standard input" : " without input"));
      testsupport::TempDir dir;
      WriteSixPages(dir);
      DirectoryState before = StateOf(dir);
      testsupport::ProgramRun run = RunWith(dir, {option}, input);
      EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
      EXPECT_EQ(run.output.find("(C)ontinue"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("CAUTION"), std::string::npos) << run.output;
      EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    }
  }
}

}  // namespace
}  // namespace e2e
