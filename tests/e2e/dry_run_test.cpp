// The dry run against the run it mirrors, on the same directories: the plan
// it shows is what the run then does, a page the run cannot read gets the
// same report, and the directory is byte for byte unchanged in every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/pty_session.h"

namespace e2e {
namespace {

using testsupport::TempDir;

struct PlanRow {
  int page = 0;
  int becomes = 0;  // 0: stays (fewer than two pages)
  bool password = false;
  bool shortPage = false;
};

// The rows between the heading and the empty row.
std::vector<PlanRow> PlanOf(const std::string& output) {
  std::vector<PlanRow> rows;
  std::istringstream in(output);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Page  Becomes", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.empty()) break;
    std::istringstream words(line);
    std::string page, becomes, password, shortPage;
    words >> page >> becomes >> password >> shortPage;
    rows.push_back({std::stoi(page), becomes == "-" ? 0 : std::stoi(becomes), password == "yes",
                    shortPage == "yes"});
  }
  return rows;
}

testsupport::ProgramRun DryRun(const TempDir& dir) {
  return testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), std::nullopt, {"--dry-run"}});
}

// A directory with a short page, a password file whose first line is
// empty, a password file without page that the run replaces, a stale backup
// and a gap in the numbering.
void WriteMixedPages(const TempDir& dir) {
  dir.Write("PAGE1.DAT", Page("Fox"));
  dir.Write("PAGE1.PAS", "fox pw\r\n");
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE3.DAT", testsupport::Lines({"Echo", "\"e\",\"D:\",\"\",\"\",\"P\",007.50,\"p\""}));
  dir.Write("PAGE4.DAT", Page("Bravo"));
  dir.Write("PAGE4.PAS", "\r\n");
  dir.Write("PAGE5.PAS", "orphan\r\n");
  dir.Write("PAGE6.DAT", Page("Charlie"));
  dir.Write("PAGE6.BAK", "stale\r\n");
  dir.Write("PAGE9.DAT", Page("Zulu"));
}

TEST(DryRunTest, ThePlanIsWhatTheRunDoes) {
  struct Case {
    const char* what;
    void (*write)(const TempDir&);
  } cases[] = {
      {"six pages, two passwords", [](const TempDir& dir) { WriteSixPages(dir); }},
      {"short page, orphan password file, stale backup, gap", WriteMixedPages},
      {"one page", [](const TempDir& dir) { dir.Write("PAGE7.DAT", Page("Only")); }},
      {"no page", [](const TempDir& dir) { dir.Write("README", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.write(dir);
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun dry = DryRun(dir);
    EXPECT_EQ(dry.exitStatus, 0) << dry.output << dry.errors;
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    std::vector<PlanRow> plan = PlanOf(dry.output);

    testsupport::ProgramRun run = RunSorter(dir);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The same count row as the run's.
    size_t count = run.output.find("Number of pages found:");
    ASSERT_NE(count, std::string::npos);
    std::string countRow = run.output.substr(count, run.output.find("\r\n", count) - count);
    EXPECT_NE(dry.output.find(countRow + "\r\n"), std::string::npos) << dry.output;
    ASSERT_EQ(plan.size(), static_cast<size_t>(std::stoi(countRow.substr(22))));

    const DirectoryState after = StateOf(dir);
    for (const PlanRow& row : plan) {
      SCOPED_TRACE("page " + std::to_string(row.page));
      std::string from = "PAGE" + std::to_string(row.page);
      int target = row.becomes == 0 ? row.page : row.becomes;
      std::string to = "PAGE" + std::to_string(target);
      ASSERT_EQ(after.count(to + ".DAT"), 1u);
      const std::string& written = after.at(to + ".DAT").bytes;
      if (row.shortPage) {
        // Completed to 21 lines, its title first.
        EXPECT_NE(written, before.at(from + ".DAT").bytes);
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 21);
      } else {
        EXPECT_EQ(written, before.at(from + ".DAT").bytes);
      }
      bool hadPassword =
          before.count(from + ".PAS") != 0 && before.at(from + ".PAS").bytes.rfind("\r\n", 0) != 0;
      EXPECT_EQ(row.password, hadPassword);
      if (hadPassword) {
        EXPECT_EQ(after.at(to + ".PAS").bytes, before.at(from + ".PAS").bytes);
      }
    }
  }
}

TEST(DryRunTest, APageTheRunCannotReadGetsTheSameReport) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Alpha"));
  dir.Write("PAGE2.DAT", "\"Short\"\r\n\"a\",\"b\"");  // a record cut short
  const DirectoryState before = StateOf(dir);
  testsupport::ProgramRun dry = DryRun(dir);
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 62);
  EXPECT_EQ(dry.exitStatus, run.exitStatus);
  // The report, address included, is the run's.
  size_t report = run.output.rfind("\r\nInput past end of file");
  ASSERT_NE(report, std::string::npos) << run.output;
  EXPECT_TRUE(dry.output.ends_with(run.output.substr(report))) << dry.output;
  EXPECT_EQ(dry.errors,
            "pagesort: PAGE2.DAT: input ends inside a record (error 62); a run would stop here, "
            "before any change (a dry run changes nothing)\n");
  EXPECT_EQ(run.errors,
            "pagesort: PAGE2.DAT: input ends inside a record (error 62); nothing was changed\n");
  EXPECT_EQ(StateOf(dir), before);
}

TEST(DryRunTest, AJournalOfAnInterruptedRunIsNamedAndLeft) {
  TempDir dir;
  WriteSixPages(dir);
  // A journal cut off before its first record: a run removes it.
  dir.Write("PAGESORT.JNL", "");
  const DirectoryState before = StateOf(dir);
  testsupport::ProgramRun dry = DryRun(dir);
  EXPECT_EQ(dry.exitStatus, 0) << dry.output << dry.errors;
  EXPECT_NE(dry.output.find("PAGESORT.JNL is the journal of an interrupted run"), std::string::npos)
      << dry.output;
  EXPECT_EQ(PlanOf(dry.output).size(), 6u);
  EXPECT_EQ(StateOf(dir), before);
}

// Lines after the 21st, which the run drops: a note under the table names
// the page, and the table itself is what it is without them.
TEST(DryRunTest, APageWithLinesAfterThe21stIsNamed) {
  struct Case {
    const char* what;
    std::string page4;
    bool named;
  } cases[] = {
      {"two more lines", Page("Bravo") + Lines({"\"x\"", "\"y\""}), true},
      {"a last line without its end", Page("Bravo") + "tail", true},
      {"the end-of-data mark", Page("Bravo") + "\x1a" + "after the mark\r\n", false},
      {"exactly 21 lines", Page("Bravo"), false},
  };
  TempDir plain;
  WriteSixPages(plain);
  const std::string plan = DryRun(plain).output;
  const size_t count = plan.find("Number of pages found:");
  ASSERT_NE(count, std::string::npos) << plan;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteSixPages(dir);
    dir.Write("PAGE4.DAT", c.page4);
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun dry = DryRun(dir);
    EXPECT_EQ(dry.exitStatus, 0) << dry.errors;
    std::string expected = plan;
    if (c.named) {
      expected.insert(count, Lines({"PAGE4.DAT has more than 21 lines: the lines after the 21st "
                                    "would be dropped.",
                                    ""}));
    }
    EXPECT_EQ(dry.output, expected);
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
    // The run keeps the first 21 lines: Bravo becomes page 2.
    ASSERT_EQ(RunSorter(dir).exitStatus, 0);
    EXPECT_EQ(dir.Read("PAGE2.DAT"), Page("Bravo"));
  }
}

// A page whose lines end in LF alone (no CR at all) is named before the run's
// phases stop on it with the run's own report; a bare LF inside a line of CR
// LF lines is no such page.
TEST(DryRunTest, APageWithLfLineEndsIsNamedBeforeTheReport) {
  TempDir dir;
  WriteSixPages(dir);
  std::string page = Page("Echo");
  std::erase(page, '\r');
  dir.Write("PAGE3.DAT", page);
  const DirectoryState before = StateOf(dir);
  testsupport::ProgramRun dry = DryRun(dir);
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(dry.exitStatus, run.exitStatus);
  EXPECT_EQ(dry.exitStatus, 62);
  const std::string notes = Lines({
      "Dry run: this is what pagesort would do. Nothing is changed.",
      "",
      "PAGE3.DAT: its lines end in LF alone, as a Linux editor saves them, not CR LF.",
      "  A run would read it as one line. To convert it: sed -i 's/$/\\r/' PAGE3.DAT",
      "",
  });
  size_t report = run.output.rfind("\r\nInput past end of file");
  ASSERT_NE(report, std::string::npos) << run.output;
  EXPECT_EQ(dry.output, notes + run.output.substr(report));

  TempDir inside;
  WriteSixPages(inside);
  std::string crLf = testsupport::TitleLine("Ec\nho");
  for (int i = 1; i <= 20; ++i) {
    crLf += testsupport::EntryLine("Echo item " + std::to_string(i), "C:", "\\MENU", "RUN.BAT", "B",
                                   "0", "nopass");
  }
  inside.Write("PAGE3.DAT", crLf);
  testsupport::ProgramRun fine = DryRun(inside);
  EXPECT_EQ(fine.exitStatus, 0) << fine.errors;
  EXPECT_EQ(fine.output.find("LF alone"), std::string::npos) << fine.output;
  EXPECT_NE(fine.output.find("\"Ec?ho\""), std::string::npos) << fine.output;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The plan is the dry run's whole result: one that cannot be written is a
// failure, told on standard error, as it is for --help.
TEST(DryRunTest, APlanThatCannotBeShownIsAFailure) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Beta"));
  dir.Write("PAGE2.DAT", Page("Alpha"));
  const DirectoryState before = StateOf(dir);
  testsupport::ProgramRun run = testsupport::RunProgram(
      "/bin/sh", {dir.path(), "", {"-c", "exec \"$0\" --dry-run >/dev/full", PAGESORT_BINARY}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "pagesort: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(StateOf(dir), before);
}

// Titles hold the PC's characters (code page 437). On a terminal the table
// shows them in the locale's character set; redirected, it keeps the file's
// bytes for scripts.
TEST(DryRunTest, TitlesInThePcCharactersAreShownAsTheTerminalsLocaleWritesThem) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("\xCD\xCD Tools \xCD\xCD"));  // double horizontal lines
  dir.Write("PAGE2.DAT", Page("\x90"
                              "cole"));  // E with an acute accent
  struct Case {
    const char* locale;
    const char* tools;
    const char* ecole;
  } cases[] = {
      {"C.UTF-8", "\xE2\x95\x90\xE2\x95\x90 Tools \xE2\x95\x90\xE2\x95\x90",
       "\xC3\x89"
       "cole"},
      // A character set without the characters: a question mark each.
      {"C", "?? Tools ??", "?cole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    testsupport::PtyOptions options;
    options.directory = dir.path();
    options.arguments = {"--dry-run"};
    options.environment = {"LANG", "LC_CTYPE", std::string("LC_ALL=") + c.locale};
    testsupport::PtySession session(PAGESORT_BINARY, options);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitStatus(), 0);
    EXPECT_NE(session.Output().find(std::string("\"") + c.tools + "\""), std::string::npos)
        << session.Output();
    EXPECT_NE(session.Output().find(std::string("\"") + c.ecole + "\""), std::string::npos)
        << session.Output();
  }
  // Redirected: the bytes of the files, whatever the locale.
  testsupport::ProgramRun redirected = DryRun(dir);
  EXPECT_NE(redirected.output.find("\"\xCD\xCD Tools \xCD\xCD\""), std::string::npos);
  EXPECT_NE(redirected.output.find("\"\x90"
                                   "cole\""),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
