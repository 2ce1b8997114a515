// The command line as getopt_long's conventions read it: combined short
// options, prefixes of long ones, "--", the arguments in any order, and the
// complaint for each kind of refusal. What each command then does to a
// directory is tested end to end (tests/e2e/command_line_test.cpp).
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace runtime {
namespace {

CommandLine Parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"pagesort"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineParseTest, OptionsAndDirectory) {
  struct Case {
    std::vector<std::string> arguments;
    Command command;
    std::optional<std::string> directory;
    bool yes;
    bool quiet;
  };
  const Case cases[] = {
      {{}, Command::kSort, std::nullopt, false, false},
      {{"--"}, Command::kSort, std::nullopt, false, false},
      {{"-n"}, Command::kDryRun, std::nullopt, false, false},
      {{"--dry"}, Command::kDryRun, std::nullopt, false, false},
      {{"--d"}, Command::kDryRun, std::nullopt, false, false},
      {{"-y"}, Command::kSort, std::nullopt, true, false},
      {{"--ye", "--qu"}, Command::kSort, std::nullopt, true, true},
      {{"-nyq"}, Command::kDryRun, std::nullopt, true, true},
      {{"-yq", "menu"}, Command::kSort, "menu", true, true},
      // Options after DIRECTORY count as well.
      {{"/srv/menu", "-y", "--quiet"}, Command::kSort, "/srv/menu", true, true},
      {{"menu", "--dry-run"}, Command::kDryRun, "menu", false, false},
      // After "--" and alone, a dash is a DIRECTORY's name.
      {{"--", "-n"}, Command::kSort, "-n", false, false},
      {{"-y", "--", "--help"}, Command::kSort, "--help", true, false},
      {{"-"}, Command::kSort, "-", false, false},
      {{""}, Command::kSort, "", false, false},
      {{"-c", "menu"}, Command::kCheck, "menu", false, false},
      {{"--ch"}, Command::kCheck, std::nullopt, false, false},
      // Help wins over version, version over the check, the check over the
      // dry run.
      {{"-nV"}, Command::kVersion, std::nullopt, false, false},
      {{"-cV"}, Command::kVersion, std::nullopt, false, false},
      {{"-nc"}, Command::kCheck, std::nullopt, false, false},
      {{"--dry-run", "--check", "-y"}, Command::kCheck, std::nullopt, true, false},
      {{"--ver", "--he"}, Command::kHelp, std::nullopt, false, false},
      {{"-qh", "menu"}, Command::kHelp, "menu", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = Parse(c.arguments);
    EXPECT_EQ(line.command, c.command) << line.complaint;
    EXPECT_EQ(line.directory, c.directory);
    EXPECT_EQ(line.yes, c.yes);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.complaint, "");
  }
}

TEST(CommandLineParseTest, EachRefusalHasItsComplaint) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  const Case cases[] = {
      {{"--x"}, "pagesort: unknown option '--x' (see pagesort --help)\n"},
      {{"--dry-runs"}, "pagesort: unknown option '--dry-runs' (see pagesort --help)\n"},
      {{"-x"}, "pagesort: unknown option '-x' (see pagesort --help)\n"},
      {{"-nx"}, "pagesort: unknown option '-x' (see pagesort --help)\n"},
      // One dash starts short options: -help is -h, then an unknown -e.
      {{"-help"}, "pagesort: unknown option '-e' (see pagesort --help)\n"},
      {{"--help=all"}, "pagesort: option '--help' takes no argument (see pagesort --help)\n"},
      {{"--ye=no"}, "pagesort: option '--yes' takes no argument (see pagesort --help)\n"},
      // An empty name is a prefix of every option.
      {{"--=x"}, "pagesort: ambiguous option '--=x' (see pagesort --help)\n"},
      {{"a", "b"}, "pagesort: unexpected argument 'b' (see pagesort --help)\n"},
      {{"--", "a", "-b"}, "pagesort: unexpected argument '-b' (see pagesort --help)\n"},
      // A refusal wins over --help, wherever it stands.
      {{"--help", "--bogus"}, "pagesort: unknown option '--bogus' (see pagesort --help)\n"},
      {{"-h", "a", "b"}, "pagesort: unexpected argument 'b' (see pagesort --help)\n"},
      // The complaint stays one line whatever the argument holds.
      {{"a", "b\nc\x1b[2J\\"},
       "pagesort: unexpected argument 'b\\x0Ac\\x1B[2J\\x5C' (see pagesort --help)\n"},
      {{"--\xff"}, "pagesort: unknown option '--\\xFF' (see pagesort --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = Parse(c.arguments);
    EXPECT_EQ(line.command, Command::kUsageError);
    EXPECT_EQ(line.complaint, c.complaint);
  }
}

}  // namespace
}  // namespace runtime
