// The built program run end to end on real menu directories: the screen
// rows byte for byte and the page files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// Starts with the titles in the order Utilities, Accounts, Games, so every page has to move: page
// 2 goes to 1, page 3 to 2 and page 1 to 3. The one password belongs to Accounts and must travel
// with it from PAGE2.PAS to PAGE1.PAS.
TEST(SortRunTest, TypicalRunSortsThreePagesAndMovesThePassword) {
  for (std::string key : {"c", "C"}) {
    SCOPED_TRACE(key);
    // Created inside the loop because a run rewrites the files. With a shared directory the second
    // key would start from pages already in order.
    TempDir dir;
    dir.Write("PAGE1.DAT", Page("Utilities"));
    dir.Write("PAGE2.DAT", Page("Accounts"));
    dir.Write("PAGE2.PAS", "secret\r\n");
    dir.Write("PAGE3.DAT", Page("Games"));

    testsupport::ProgramRun run = RunSorter(dir, key);

    EXPECT_EQ(run.exitStatus, 0);
    // Equality, not a search, so one missing, extra or reordered row fails. Only page 1 has a
    // password after the sort, so only it gets a .PAS row, just ahead of its .DAT row.
    EXPECT_EQ(run.output,
              ConfirmationScreen() + Lines({
                                         "",
                                         "Reading data from: PAGE1.DAT files.",
                                         "Reading data from: PAGE2.DAT files.",
                                         "Reading data from: PAGE3.DAT files.",
                                         "",
                                         "Number of pages found: 3 ",
                                         "",
                                         "Sorting.    Please Wait !",
                                         "",
                                         "Re-Writing PAGE1.PAS file.",
                                         "Re-Writing PAGE1.DAT file.",
                                         "Re-Writing PAGE2.DAT file.",
                                         "Re-Writing PAGE3.DAT file.",
                                         "",
                                         "All page data files were successfully sorted.",
                                     }));
    // The whole directory is compared, so a PAGE2.PAS left behind after the password moved, or a
    // leftover backup, would fail here as well as wrong bytes.
    std::map<std::string, std::string> expected{
        {"PAGE1.DAT", Page("Accounts")},
        {"PAGE1.PAS", "secret\r\n"},
        {"PAGE2.DAT", Page("Games")},
        {"PAGE3.DAT", Page("Utilities")},
    };
    EXPECT_EQ(dir.Snapshot(), expected);
  }
}

// Page numbers 2, 5 and 9 close up to 1, 2 and 3 while the titles decide the order: Alpha 2 to 1,
// Beta 9 to 2, Gamma 5 to 3. The passwords cross over on the way.
TEST(SortRunTest, GapsBecomePagesOneToThreeInTitleOrder) {
  TempDir dir;
  dir.Write("PAGE2.DAT", Page("Alpha"));
  // Lines after the 21st are not carried over.
  dir.Write("PAGE5.DAT", Page("Gamma") + Lines({"extra line 22", "extra line 23"}));
  // Two lines go in and only the first comes out: PAGE3.PAS is expected to hold "five" and its
  // line end, nothing more.
  dir.Write("PAGE5.PAS", "five\r\nsecond line is not carried\r\n");
  dir.Write("PAGE9.DAT", Page("Beta"));
  dir.Write("PAGE9.PAS", "nine\r\n");
  // Password files without a page data file: never moved, read or deleted;
  // PAGE1.PAS stays beside the page written there without a password.
  dir.Write("PAGE1.PAS", "orphan one\r\n");
  dir.Write("PAGE7.PAS", "orphan seven\r\n");

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  // Searches for one unbroken block, so these rows must be adjacent and in this order. PAGE1.PAS
  // exists on disk but has no row, because Alpha brings no password and the orphan file is not
  // rewritten.
  EXPECT_NE(run.output.find(Lines({
                "",
                "Reading data from: PAGE2.DAT files.",
                "Reading data from: PAGE5.DAT files.",
                "Reading data from: PAGE9.DAT files.",
                "",
                "Number of pages found: 3 ",
                "",
                "Sorting.    Please Wait !",
                "",
                "Re-Writing PAGE1.DAT file.",
                "Re-Writing PAGE2.PAS file.",
                "Re-Writing PAGE2.DAT file.",
                "Re-Writing PAGE3.PAS file.",
                "Re-Writing PAGE3.DAT file.",
                "",
                "All page data files were successfully sorted.",
            })),
            std::string::npos)
      << run.output;
  // PAGE5.DAT and PAGE9.DAT must be gone, since three pages fill only numbers 1 to 3. Gamma is
  // back to its plain 21 lines, and PAGE7.PAS survives although no page ends up at 7.
  std::map<std::string, std::string> expected{
      {"PAGE1.DAT", Page("Alpha")},      {"PAGE1.PAS", "orphan one\r\n"},
      {"PAGE2.DAT", Page("Beta")},       {"PAGE2.PAS", "nine\r\n"},
      {"PAGE3.DAT", Page("Gamma")},      {"PAGE3.PAS", "five\r\n"},
      {"PAGE7.PAS", "orphan seven\r\n"},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

TEST(SortRunTest, RowsOfPasswordAndDataFilesFollowThePositions) {
  // Already in title order: nothing moves, and the rows name each page's
  // password file just before its data file.
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("A first"));
  dir.Write("PAGE1.PAS", "one\r\n");
  dir.Write("PAGE2.DAT", Page("B second"));
  dir.Write("PAGE3.DAT", Page("C third"));
  dir.Write("PAGE3.PAS", "three\r\n");
  // The pages are already sorted, so the names and bytes from before the run serve as the expected
  // result. The rows below still say "Re-Writing" for each page.
  std::map<std::string, std::string> before = dir.Snapshot();

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output.find(Lines({
                "Re-Writing PAGE1.PAS file.",
                "Re-Writing PAGE1.DAT file.",
                "Re-Writing PAGE2.DAT file.",
                "Re-Writing PAGE3.PAS file.",
                "Re-Writing PAGE3.DAT file.",
            })),
            std::string::npos)
      << run.output;
  EXPECT_EQ(dir.Snapshot(), before);
}

// Fewer than two pages leaves nothing to sort, so the run reports the count, prints the abort rows
// and exits with 0.
TEST(SortRunTest, AbortPathsLeaveTheDirectoryAsItWas) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // Does two jobs: these are the rows expected while loading, and their number is the page count
    // expected in the "Number of pages found" row.
    std::vector<std::string> loadRows;
  };
  // PAGE0.DAT lies outside the numbering and PAGE4.PAS has no data file, so the first case counts
  // 0 pages. The last three use password files without a usable first line: a sort would drop such
  // a file, but an abort has to leave it in place.
  const std::vector<Case> cases = {
      {"no page", {{"PAGE0.DAT", Page("Zero")}, {"PAGE4.PAS", "lonely\r\n"}}, {}},
      {"one page", {{"PAGE7.DAT", Page("Seven")}}, {"Reading data from: PAGE7.DAT files."}},
      {"one page with password",
       {{"PAGE7.DAT", Page("Seven")}, {"PAGE7.PAS", "pw\r\n"}},
       {"Reading data from: PAGE7.DAT files."}},
      {"password file with an empty first line",
       {{"PAGE40.DAT", Page("Forty")}, {"PAGE40.PAS", "\r\nsecond\r\n"}},
       {"Reading data from: PAGE40.DAT files."}},
      {"empty password file",
       {{"PAGE1.DAT", Page("One")}, {"PAGE1.PAS", ""}},
       {"Reading data from: PAGE1.DAT files."}},
      {"password file of the end-of-data mark only",
       {{"PAGE1.DAT", Page("One")}, {"PAGE1.PAS", "\x1A"}},
       {"Reading data from: PAGE1.DAT files."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    DirectoryState before = StateOf(dir);

    testsupport::ProgramRun run = RunSorter(dir);

    EXPECT_EQ(run.exitStatus, 0);
    // Builds the rows between the two fixed screens: a blank, the load rows, a blank, the count.
    // With no page the two blanks stand next to each other, followed by "Number of pages found: 0
    // " with its trailing space.
    std::vector<std::string> rows{""};
    rows.insert(rows.end(), c.loadRows.begin(), c.loadRows.end());
    rows.push_back("");
    rows.push_back("Number of pages found: " + std::to_string(c.loadRows.size()) + " ");
    EXPECT_EQ(run.output, ConfirmationScreen() + Lines(rows) + AbortRows());
    EXPECT_EQ(StateOf(dir), before);
  }
}

// The titles B and A are out of order on purpose: a run that sorted despite the answer would
// change both data files and move the password.
TEST(SortRunTest, AnyOtherAnswerTouchesNothing) {
  // Escape, Enter, a digit, a letter, and no key at all (input used up).
  for (std::optional<std::string> input :
       {std::optional<std::string>("\x1b"), std::optional<std::string>("\r"),
        std::optional<std::string>("7"), std::optional<std::string>("x"),
        std::optional<std::string>()}) {
    // The last input is an empty optional, which stands for no key at all, so the trace needs a
    // substitute text.
    SCOPED_TRACE(input.value_or("<none>"));
    TempDir dir;
    dir.Write("PAGE1.DAT", Page("B"));
    dir.Write("PAGE2.DAT", Page("A"));
    dir.Write("PAGE2.PAS", "pw\r\n");
    DirectoryState before = StateOf(dir);

    testsupport::ProgramRun run = RunSorter(dir, input);

    EXPECT_EQ(run.exitStatus, 0);
    // The output ends with the confirmation screen: no "Reading data from" row may follow.
    // Declining is a normal end, hence exit status 0.
    EXPECT_EQ(run.output, ConfirmationScreen());
    EXPECT_EQ(StateOf(dir), before);
  }
}

TEST(SortRunTest, FilesOutsideTheNumberingAreNotTouched) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Second"));
  dir.Write("PAGE2.DAT", Page("First"));
  // Near misses of a page name: numbers just outside 1 to 40 (0 and 41), a leading zero, a sign, a
  // space, a letter in place of the number, a longer or shorter extension, and a prefix.
  const std::vector<std::string> others = {"PAGE0.DAT",  "PAGE41.DAT", "PAGE07.DAT",  "PAGE0.PAS",
                                           "PAGE41.BAK", "PPASS0.BAK", "PPASS41.BAK", "PAGE1.DA",
                                           "PAGE1.DATX", "XPAGE1.DAT", "PAGE 3.DAT",  "PAGE3.TXT",
                                           "PAGES.DAT",  "PAGE-1.DAT", "PAGE+3.DAT"};
  // Each file's content includes its own name, so two files swapped by mistake would show up as
  // well as a changed one.
  for (const std::string& name : others) dir.Write(name, "keep " + name + "\r\n");
  std::filesystem::create_directory(dir / "PAGE3.DAT");  // not a page: a directory
  DirectoryState before = StateOf(dir);

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  // Two, not three: the directory called PAGE3.DAT must not be counted as a page.
  EXPECT_NE(run.output.find("Number of pages found: 2 "), std::string::npos);
  DirectoryState after = StateOf(dir);
  for (const std::string& name : others) EXPECT_EQ(after[name], before[name]) << name;
  EXPECT_EQ(after["PAGE3.DAT"], before["PAGE3.DAT"]);
  EXPECT_EQ(after["PAGE1.DAT"].bytes, Page("First"));
  EXPECT_EQ(after["PAGE2.DAT"].bytes, Page("Second"));
  // Catches files the run added. A lost file is caught by the comparisons above, where looking up
  // a missing name yields an empty record.
  EXPECT_EQ(after.size(), before.size());
}

// Names are matched without regard to case, even mixed as in Page2.Dat, but written in upper case.
// The old spellings must be gone afterwards, or the directory would hold each page twice on a
// case-sensitive file system.
TEST(SortRunTest, LowerCaseNamesAreFoundAndHandled) {
  TempDir dir;
  dir.Write("page1.dat", Page("Zulu"));
  dir.Write("Page2.Dat", Page("Alpha"));
  dir.Write("page2.pas", "lower\r\n");

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  std::map<std::string, std::string> expected{
      {"PAGE1.DAT", Page("Alpha")},
      {"PAGE1.PAS", "lower\r\n"},
      {"PAGE2.DAT", Page("Zulu")},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

// A backup left beside a page by an earlier run, or made by hand (COPY
// PAGE2.DAT PAGE2.BAK before an edit), goes when a file the run leaves holds
// its bytes; otherwise it is the only copy of something, and it is kept
// under a name no run and no menu program reads.
TEST(SortRunTest, StaleBackupsBesideAPageAreKeptUnlessAPageHoldsTheirBytes) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Beta"));
  dir.Write("PAGE2.DAT", Page("Alpha"));
  // No page holds these bytes, so the file is kept as PAGE2.OLD. PAGE2.DAT exists, so the backup
  // is not loaded as page 2 either.
  dir.Write("PAGE2.BAK", Page("Stale page"));
  dir.Write("PPASS2.BAK", "stale password\r\n");
  // Beta moves to PAGE2.DAT, so the match is with a page at another number. That is enough for
  // this backup to be removed, and no PAGE1.OLD is expected.
  dir.Write("PAGE1.BAK", Page("Beta"));  // a copy of the page as it is
  dir.Write("PAGE3.DAT", Page("Gamma"));
  dir.Write("PAGE3.BAK", Page("Gamma, before an edit"));
  // Because PAGE3.OLD is in use, PAGE3.BAK must go to PAGE3.OL1 instead of overwriting it.
  dir.Write("PAGE3.OLD", "kept from before\r\n");  // the kept name is taken

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  // The stale password backup is not taken for page 2's password.
  std::map<std::string, std::string> expected{
      {"PAGE1.DAT", Page("Alpha")},
      {"PAGE2.DAT", Page("Beta")},
      {"PAGE3.DAT", Page("Gamma")},
      {"PAGE2.OLD", Page("Stale page")},
      {"PPASS2.OLD", "stale password\r\n"},
      {"PAGE3.OLD", "kept from before\r\n"},
      {"PAGE3.OL1", Page("Gamma, before an edit")},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

TEST(SortRunTest, OrphanPageBackupIsLoadedAsItsPage) {
  // Left by a run that was cut off after the moves of page 4.
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Zeta"));
  // There is no PAGE4.DAT, so this backup is the only copy of page 4 and counts as the page.
  // PPASS4.BAK then supplies its password, unlike a password backup beside an existing data file.
  dir.Write("PAGE4.BAK", Page("Alpha"));
  dir.Write("PPASS4.BAK", "four\r\n");
  // No page 6 exists in either form, so this file belongs to nothing and must stay under its own
  // name.
  dir.Write("PPASS6.BAK", "lone password backup\r\n");

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  // The row names PAGE4.DAT although only PAGE4.BAK was on disk when the run started.
  EXPECT_NE(run.output.find(Lines(
                {"Reading data from: PAGE1.DAT files.", "Reading data from: PAGE4.DAT files."})),
            std::string::npos);
  std::map<std::string, std::string> expected{
      {"PAGE1.DAT", Page("Alpha")},
      {"PAGE1.PAS", "four\r\n"},
      {"PAGE2.DAT", Page("Zeta")},
      {"PPASS6.BAK", "lone password backup\r\n"},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

// A single page means an abort, yet the directory does change here: the backups of page 4 get
// their regular names back. The lone PPASS6.BAK again stays as it is.
TEST(SortRunTest, OrphanPageBackupAloneGetsItsPageNamesOnAbort) {
  TempDir dir;
  dir.Write("PAGE4.BAK", Page("Alpha"));
  // An empty first line counts as no password when sorting, but on this path the bytes must arrive
  // in PAGE4.PAS unchanged.
  dir.Write("PPASS4.BAK", "\r\n");
  dir.Write("PPASS6.BAK", "lone password backup\r\n");

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, ConfirmationScreen() +
                            Lines({"", "Reading data from: PAGE4.DAT files.", "",
                                   "Number of pages found: 1 "}) +
                            AbortRows());
  std::map<std::string, std::string> expected{
      {"PAGE4.DAT", Page("Alpha")},
      {"PAGE4.PAS", "\r\n"},
      {"PPASS6.BAK", "lone password backup\r\n"},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

// The three contents are no bytes, the end-of-data mark alone, and an empty first line with text
// after it. Beta moves from 1 to 2 and no .PAS file may remain at either number.
TEST(SortRunTest, PasswordFileWithoutALineCountsAsNoPassword) {
  for (std::string content : {"", "\x1A", "\r\nsecond\r\n"}) {
    TempDir dir;
    dir.Write("PAGE1.DAT", Page("Beta"));
    dir.Write("PAGE1.PAS", content);
    dir.Write("PAGE2.DAT", Page("Alpha"));

    testsupport::ProgramRun run = RunSorter(dir);

    EXPECT_EQ(run.exitStatus, 0);
    std::map<std::string, std::string> expected{
        {"PAGE1.DAT", Page("Alpha")},
        {"PAGE2.DAT", Page("Beta")},
    };
    EXPECT_EQ(dir.Snapshot(), expected);
  }
}

TEST(SortRunTest, CreatedPasswordFilesAreForTheOwnerOnly) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Beta"));
  dir.Write("PAGE1.PAS", "one\r\n");
  // Group and others may read the file beforehand, so a mode carried over from the old file would
  // show up as 0644 instead of 0600.
  SetMode(dir, "PAGE1.PAS", 0644);
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE2.PAS", "two\r\n");
  SetMode(dir, "PAGE2.PAS", 0644);
  // At a number without page data: replaced by the rewrite, keeps its
  // owner's permission bits only.
  dir.Write("PAGE3.PAS", "orphan\r\n");
  // The owner's part of 0640 is 0600, which is what the rewritten PAGE3.PAS must have. Its content
  // comes from PPASS3.BAK, the password of the page loaded from PAGE3.BAK.
  SetMode(dir, "PAGE3.PAS", 0640);
  dir.Write("PAGE3.BAK", Page("Gamma"));
  dir.Write("PPASS3.BAK", "three\r\n");

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(dir.Read("PAGE1.PAS"), "two\r\n");
  EXPECT_EQ(ModeOf(dir, "PAGE1.PAS"), 0600u);
  EXPECT_EQ(ModeOf(dir, "PAGE2.PAS"), 0600u);
  EXPECT_EQ(dir.Read("PAGE3.PAS"), "three\r\n");
  EXPECT_EQ(ModeOf(dir, "PAGE3.PAS"), 0600u);
}

TEST(SortRunTest, ShortPageIsCompletedBeforeItIsLoaded) {
  TempDir dir;
  dir.Write("PAGE1.DAT", Page("Beta"));
  // Only a title and one entry, 2 lines where a full page has 21.
  dir.Write("PAGE2.DAT", Lines({"\"Alpha\"", "\"one\",\"C:\",\"\",\"\",\"B\",0,\"nopass\""}));

  testsupport::ProgramRun run = RunSorter(dir);

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::vector<std::string> alpha{"\"Alpha\"", "\"one\",\"C:\",\"\",\"\",\"B\",0,\"nopass\""};
  // Adds the 19 filler entries the run is expected to supply: 2 + 19 = 21 lines. The two given
  // lines stay first and unchanged.
  for (int i = 0; i < 19; ++i) alpha.push_back("\"\",\"C:\",\"\",\"\",\"B\",0,\"nopass\"");
  std::map<std::string, std::string> expected{
      {"PAGE1.DAT", Lines(alpha)},
      {"PAGE2.DAT", Page("Beta")},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

// The run must find the read-only file before its first change; stopping halfway would leave pages
// partly moved.
TEST(SortRunTest, ReadOnlyFilesTheRunWouldRemoveStopItWithNothingChangedAndAreNamed) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // Names the one entry of files that loses its write permission. The same name must appear in
    // the error line, both as the subject and in the chmod hint.
    const char* readOnly;
  };
  // The matching bytes may sit with another page: in the third case PPASS2.BAK equals the password
  // of page 1, and the run would still remove it.
  const std::vector<Case> cases = {
      // Old backups whose bytes a page holds: they would be removed.
      {"page backup",
       {{"PAGE1.DAT", Page("B")},
        {"PAGE2.DAT", Page("A")},
        {"PAGE2.PAS", "pw\r\n"},
        {"PAGE2.BAK", Page("A")}},
       "PAGE2.BAK"},
      {"password backup beside a password file",
       {{"PAGE1.DAT", Page("B")},
        {"PAGE2.DAT", Page("A")},
        {"PAGE2.PAS", "pw\r\n"},
        {"PPASS2.BAK", "pw\r\n"}},
       "PPASS2.BAK"},
      {"password backup of a page without password",
       {{"PAGE1.DAT", Page("B")},
        {"PAGE1.PAS", "pw\r\n"},
        {"PAGE2.DAT", Page("A")},
        {"PPASS2.BAK", "pw\r\n"}},
       "PPASS2.BAK"},
      // A page itself: its backup would stay behind once the run is done.
      {"page data file", {{"PAGE1.DAT", Page("B")}, {"PAGE2.DAT", Page("A")}}, "PAGE1.DAT"},
      {"page password file",
       {{"PAGE1.DAT", Page("B")}, {"PAGE2.DAT", Page("A")}, {"PAGE2.PAS", "pw\r\n"}},
       "PAGE2.PAS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    SetMode(dir, c.readOnly, 0444);
    // Taken after the mode change, so the comparison starts from exactly what the run finds.
    DirectoryState before = StateOf(dir);

    testsupport::ProgramRun run = RunSorter(dir);

    // The exit status is the same number as in the "(error 75)" of the message on standard error.
    EXPECT_EQ(run.exitStatus, 75);
    EXPECT_TRUE(EndsWithReport(run.output, "Path/File access error")) << run.output;
    EXPECT_EQ(StateOf(dir), before);
    EXPECT_EQ(run.errors, "pagesort: " + std::string(c.readOnly) +
                              ": read-only, so pagesort could not remove the old copy once the "
                              "run is done: make it writable (chmod u+w " +
                              c.readOnly +
                              ") and run pagesort again (error 75); nothing was "
                              "changed\n");
    // Made writable as the line says, the next run sorts.
    SetMode(dir, c.readOnly, 0644);
    // Runs in the same directory, which shows that the stopped run left nothing behind that blocks
    // a later one.
    EXPECT_EQ(RunSorter(dir).exitStatus, 0);
  }
}

}  // namespace
}  // namespace e2e
