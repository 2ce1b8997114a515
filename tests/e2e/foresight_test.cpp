// The dry run and the check against the run, on random menu directories:
// they end as the run does, name what it removes or sets aside, and change
// nothing; once the run has sorted a menu, the check finds nothing to do and
// a second run leaves every file as it was, inode and times included.
#include "foresight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

namespace e2e {
namespace {

using testsupport::TempDir;

// A random menu directory of one seed: a few pages among the first numbers,
// with titles that repeat and hold PC characters; short and long pages,
// passwords and empty password files, names in lower case, stale backups
// that copy a page or do not, backups without their page, password files
// without a page, files of other names, and now and then a page the run
// cannot load (a record cut short, LF line ends) or a read-only file.
void WriteRandomMenu(const TempDir& dir, unsigned seed) {
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pick = [&](int count) { return static_cast<int>(random() % count); };
  const std::vector<std::string> titles = {"Alpha",
                                           "alpha",
                                           "Bravo",
                                           "Games",
                                           "\xC9"
                                           "cole",
                                           "\xCD\xCD Tools",
                                           "Zulu",
                                           ""};
  const int highest = chance(10) ? 40 : 10;
  const int pages = pick(7);
  std::vector<int> numbers;
  for (int i = 0; i < pages; ++i) {
    int n = 1 + pick(highest);
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
  }
  for (int n : numbers) {
    const std::string title = titles[pick(static_cast<int>(titles.size()))];
    std::string bytes = testsupport::TitleLine(title);
    const int entries = chance(25) ? pick(20) : 20;
    bytes += testsupport::NumberedEntries(title + std::to_string(n) + " item ", entries);
    if (chance(10)) bytes += testsupport::Lines({"a line after the 21st"});
    if (chance(3)) bytes += "\"cut\",\"C:\"";                   // a record cut short
    if (chance(3)) bytes = "\"" + title + "\"\n\"a\",\"b\"\n";  // LF line ends
    const std::string suffix = std::to_string(n);
    const bool lower = chance(10);
    const std::string data = (lower ? "page" : "PAGE") + suffix + (lower ? ".dat" : ".DAT");
    dir.Write(data, bytes);
    if (chance(40)) {
      dir.Write("PAGE" + suffix + ".PAS", chance(15) ? "\r\n" : "pw " + suffix + "\r\n");
    }
    if (chance(15)) dir.Write("PAGE" + suffix + ".BAK", chance(50) ? bytes : "my own copy\r\n");
    if (chance(8)) dir.Write("PPASS" + suffix + ".BAK", "old pw " + suffix + "\r\n");
    if (chance(4)) SetMode(dir, data, 0444);
  }
  // Files of the run's names without their page.
  const int strays = pick(3);
  for (int i = 0; i < strays; ++i) {
    const std::string suffix = std::to_string(1 + pick(highest));
    if (dir.Exists("PAGE" + suffix + ".DAT") || dir.Exists("page" + suffix + ".dat")) continue;
    switch (pick(3)) {
      case 0:
        dir.Write("PAGE" + suffix + ".PAS", "orphan " + suffix + "\r\n");
        break;
      case 1:
        dir.Write("PAGE" + suffix + ".BAK", testsupport::Page("Backup " + suffix));
        if (chance(50)) dir.Write("PPASS" + suffix + ".BAK", "backup pw\r\n");
        break;
      default:
        dir.Write("PPASS" + suffix + ".BAK", "a password's only copy\r\n");
        break;
    }
  }
  if (chance(30)) dir.Write("README.TXT", "not a page\r\n");
}

TEST(ForesightTest, TheDryRunAndTheCheckForeseeTheRunOnRandomMenus) {
  constexpr unsigned kSeeds = 250;
  int sorted = 0;
  int refused = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    WriteRandomMenu(dir, seed);
    const DirectoryIdentity before = IdentityOf(dir);
    const Foreseen seen = Foresee(dir);
    testsupport::ProgramRun run = RunSorter(dir);
    const DirectoryIdentity after = IdentityOf(dir);
    EXPECT_EQ(Disagreement(seen, run, before, after), "");
    if (run.exitStatus != 0) {
      ++refused;
      continue;
    }
    ++sorted;
    // Sorted: nothing left to do, and a run that does nothing.
    const Foreseen again = Foresee(dir);
    EXPECT_EQ(again.failure, "");
    EXPECT_EQ(again.check.exitStatus, 0) << again.dry.output;
    EXPECT_NE(again.dry.output.find("A run would change nothing"), std::string::npos)
        << again.dry.output;
    testsupport::ProgramRun rerun = RunSorter(dir);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.errors;
    EXPECT_EQ(IdentityOf(dir), after) << IdentityDifferences(after, IdentityOf(dir));
  }
  // The seeds reach both ends.
  EXPECT_GT(sorted, 150);
  EXPECT_GT(refused, 5);
}

// The check as a script uses it: 1 before the run, 0 after; it shows and
// reads nothing, and the second run on the sorted menu writes nothing.
TEST(ForesightTest, TheCheckTellsAScriptWhetherARunWouldChangeAnything) {
  TempDir dir;
  WriteSixPages(dir);
  const auto check = [&](std::vector<std::string> arguments) {
    return testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), "c", std::move(arguments)});
  };
  const DirectoryIdentity start = IdentityOf(dir);
  for (const char* option : {"--check", "-c", "--ch"}) {
    testsupport::ProgramRun before = check({option});
    EXPECT_EQ(before.exitStatus, 1) << option << before.errors;
    EXPECT_EQ(before.output, "");
    EXPECT_EQ(before.errors, "");
  }
  EXPECT_EQ(IdentityOf(dir), start) << IdentityDifferences(start, IdentityOf(dir));
  ASSERT_EQ(
      testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), std::nullopt, {"-yq"}}).exitStatus, 0);
  EXPECT_EQ(StateOf(dir), SortedSixPages());
  const DirectoryIdentity sorted = IdentityOf(dir);
  EXPECT_EQ(check({"-c"}).exitStatus, 0);
  // A run on the sorted menu prints its rows, and writes nothing.
  testsupport::ProgramRun again = RunSorter(dir);
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(again.output.find("Number of pages found: 6"), std::string::npos) << again.output;
  EXPECT_EQ(IdentityOf(dir), sorted) << IdentityDifferences(sorted, IdentityOf(dir));
  // --check wins over --dry-run, and --help over --check.
  EXPECT_EQ(check({"-n", "-c"}).output, "");
  EXPECT_EQ(check({"-c", "--help"}).output.rfind("Usage: pagesort", 0), 0u);
}

}  // namespace
}  // namespace e2e
