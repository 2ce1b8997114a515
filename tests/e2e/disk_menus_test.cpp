// The menus of the sort-run tests on real FAT and NTFS images, against the
// same runs in the test's temporary directory (ext4 here): the dry run and
// the run end with the same exit status, the same standard output and error
// and the same files, byte for byte. What the file system itself decides
// differs: every file has the mode it gives (FAT 0700, NTFS 0777) and its
// owner (root), whatever the run asked for. The image is then mounted
// again: everything is there, and the file system's checker finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "crash_fixture.h"
#include "disk_fixture.h"
#include "menu_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::FileSystem;
using testsupport::MountedImage;
using testsupport::TempDir;

struct MenuCase {
  const char* name;  // for the test's name
  const char* what;
  std::function<void(const TempDir&)> write;
  int status;           // the exit status of the run (the same on every disk)
  bool inRoot = false;  // in the root directory of the image, which FAT keeps apart
  // Names that the messages give in the order the directory lists them,
  // which is the file system's own (ext4: by hash; NTFS: by name).
  std::vector<std::string> inListingOrder = {};
};

// `text` with each of `names` as "<name>".
std::string WithoutOrder(std::string text, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), "<name>");
    }
  }
  return text;
}

void PrintTo(const MenuCase& menu, std::ostream* out) {
  *out << menu.what;
}

std::vector<MenuCase> Menus() {
  return {
      {"ThreePagesOnePassword", "three pages, one password",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Utilities"));
         dir.Write("PAGE2.DAT", Page("Accounts"));
         dir.Write("PAGE2.PAS", "secret\r\n");
         dir.Write("PAGE3.DAT", Page("Games"));
       },
       0},
      {"SixPagesTwoPasswords", "six pages, two passwords", WriteSixPages, 0},
      {"GapsLongPagesPasswordsWithoutPage",
       "gaps, lines after the 21st, password files without a page",
       [](const TempDir& dir) {
         dir.Write("PAGE2.DAT", Page("Alpha"));
         dir.Write("PAGE5.DAT", Page("Gamma") + Lines({"extra line 22", "extra line 23"}));
         dir.Write("PAGE5.PAS", "five\r\nsecond line is not carried\r\n");
         dir.Write("PAGE9.DAT", Page("Beta"));
         dir.Write("PAGE9.PAS", "nine\r\n");
         dir.Write("PAGE1.PAS", "orphan one\r\n");
         dir.Write("PAGE7.PAS", "orphan seven\r\n");
       },
       0},
      {"AlreadyInTitleOrder", "already in title order",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("A first"));
         dir.Write("PAGE1.PAS", "one\r\n");
         dir.Write("PAGE2.DAT", Page("B second"));
         dir.Write("PAGE3.DAT", Page("C third"));
         dir.Write("PAGE3.PAS", "three\r\n");
       },
       0},
      {"NoPage", "no page",
       [](const TempDir& dir) {
         dir.Write("PAGE0.DAT", Page("Zero"));
         dir.Write("PAGE4.PAS", "lonely\r\n");
       },
       0},
      {"OnePageWithPassword", "one page with a password",
       [](const TempDir& dir) {
         dir.Write("PAGE7.DAT", Page("Seven"));
         dir.Write("PAGE7.PAS", "pw\r\n");
       },
       0},
      {"OnePagePasswordEmptyFirstLine", "one page whose password file has an empty first line",
       [](const TempDir& dir) {
         dir.Write("PAGE40.DAT", Page("Forty"));
         dir.Write("PAGE40.PAS", "\r\nsecond\r\n");
       },
       0},
      {"PasswordFilesWithoutALine",
       "password files without a line: empty, end-of-data mark, empty first line",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Gamma"));
         dir.Write("PAGE1.PAS", "");
         dir.Write("PAGE2.DAT", Page("Beta"));
         dir.Write("PAGE2.PAS", "\x1A");
         dir.Write("PAGE3.DAT", Page("Alpha"));
         dir.Write("PAGE3.PAS", "\r\nsecond\r\n");
       },
       0},
      {"PasswordWithoutPageReplaced",
       "a password file without page replaced, password files private",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Beta"));
         dir.Write("PAGE1.PAS", "one\r\n");
         dir.Write("PAGE2.DAT", Page("Alpha"));
         dir.Write("PAGE2.PAS", "two\r\n");
         dir.Write("PAGE3.PAS", "orphan\r\n");
         dir.Write("PAGE3.BAK", Page("Gamma"));
         dir.Write("PPASS3.BAK", "three\r\n");
         SetMode(dir, "PAGE3.PAS", 0640);
       },
       0},
      {"FilesOutsideTheNumbering", "files outside the numbering, a directory named as a page",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Second"));
         dir.Write("PAGE2.DAT", Page("First"));
         for (const char* name :
              {"PAGE0.DAT", "PAGE41.DAT", "PAGE07.DAT", "PAGE0.PAS", "PAGE41.BAK", "PPASS0.BAK",
               "PPASS41.BAK", "PAGE1.DA", "PAGE1.DATX", "XPAGE1.DAT", "PAGE 3.DAT", "PAGE3.TXT",
               "PAGES.DAT", "PAGE-1.DAT", "PAGE+3.DAT"}) {
           dir.Write(name, std::string("keep ") + name + "\r\n");
         }
         fs::create_directory(dir / "PAGE4.DAT");
       },
       0},
      {"LowerAndMixedCaseNames", "lower-case and mixed-case names",
       [](const TempDir& dir) {
         dir.Write("page1.dat", Page("Zulu"));
         dir.Write("Page2.Dat", Page("Alpha"));
         dir.Write("page2.pas", "lower\r\n");
       },
       0},
      {"StaleBackups", "stale backups beside a page",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Beta"));
         dir.Write("PAGE2.DAT", Page("Alpha"));
         dir.Write("PAGE2.BAK", Page("Stale page"));
         dir.Write("PPASS2.BAK", "stale password\r\n");
       },
       0},
      {"PageFoundAsItsBackup", "a page found as its backup",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Zeta"));
         dir.Write("PAGE4.BAK", Page("Alpha"));
         dir.Write("PPASS4.BAK", "four\r\n");
         dir.Write("PPASS6.BAK", "lone password backup\r\n");
       },
       0},
      {"PageFoundAsItsBackupAlone", "a page found as its backup, alone",
       [](const TempDir& dir) {
         dir.Write("PAGE4.BAK", Page("Alpha"));
         dir.Write("PPASS4.BAK", "\r\n");
         dir.Write("PPASS6.BAK", "lone password backup\r\n");
       },
       0},
      {"ShortPageCompleted", "a short page, completed",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Beta"));
         dir.Write("PAGE2.DAT",
                   Lines({"\"Alpha\"", "\"one\",\"C:\",\"\",\"\",\"B\",0,\"nopass\""}));
       },
       0},
      {"EveryKindOfFile", "every kind of file a run changes", WriteCrashMenu, 0},
      {"EmptyJournal", "a journal cut off before its first record",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         dir.Write("PAGESORT.JNL", "");
       },
       0},
      {"DamagedPage", "a damaged page (a record cut short)",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         dir.Write("PAGE4.DAT", "\"Short\"\r\n\"a\",\"b\"");
       },
       62},
      {"LfLineEnds", "a page with LF line ends",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         std::string page = Page("Echo");
         std::erase(page, '\r');
         dir.Write("PAGE3.DAT", page);
       },
       62},
      {"SixPagesInTheRootDirectory", "six pages, two passwords, in the root directory",
       WriteSixPages, 0, /*inRoot=*/true},
  };
}

// Menus that only a file system that keeps names apart by case can hold:
// FAT folds case, so the second name would be the first file.
std::vector<MenuCase> MenusOfCaseSensitiveNames() {
  return {
      {"TwoNamesForOnePage",
       "a page data file under two names in different case",
       [](const TempDir& dir) {
         dir.Write("PAGE1.DAT", Page("Beta"));
         dir.Write("page1.dat", Page("Beta, another copy"));
         dir.Write("PAGE2.DAT", Page("Alpha"));
       },
       75,
       false,
       {"PAGE1.DAT", "page1.dat"}},
  };
}

// What the dry run and the run gave in one directory.
struct Outcome {
  testsupport::ProgramRun dry;
  Contents afterDry;
  testsupport::ProgramRun run;
  DirectoryState after;
};

Outcome DryRunThenRun(const fs::path& dir) {
  Outcome outcome;
  outcome.dry = RunSorterIn(dir, {"--dry-run"}, std::nullopt);
  outcome.afterDry = ContentsOf(SettledStateAt(dir));
  outcome.run = RunSorterIn(dir);
  outcome.after = SettledStateAt(dir);
  return outcome;
}

void ExpectSameRun(const testsupport::ProgramRun& onDisk, const testsupport::ProgramRun& onExt4,
                   const MenuCase& menu, const char* which) {
  EXPECT_EQ(onDisk.exitStatus, onExt4.exitStatus) << which << "\n" << Tail(onDisk.errors);
  EXPECT_EQ(WithoutOrder(onDisk.output, menu.inListingOrder),
            WithoutOrder(onExt4.output, menu.inListingOrder))
      << which;
  EXPECT_EQ(WithoutOrder(onDisk.errors, menu.inListingOrder),
            WithoutOrder(onExt4.errors, menu.inListingOrder))
      << which;
}

class DiskMenusTest : public testing::TestWithParam<std::tuple<FileSystem, MenuCase>> {};

TEST_P(DiskMenusTest, DryRunAndRunEndAsInTheTemporaryDirectory) {
  const auto& [fileSystem, menu] = GetParam();
  MountedImage image(fileSystem);
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();

  TempDir onExt4;
  menu.write(onExt4);
  const Contents before = ContentsOf(StateOf(onExt4));
  const Outcome expected = DryRunThenRun(onExt4.path());
  ASSERT_EQ(expected.run.exitStatus, menu.status) << expected.run.output << expected.run.errors;

  const fs::path place = menu.inRoot ? image.path() : image / "MENU";
  if (!menu.inRoot) fs::create_directory(place);
  {
    TempDir source;
    menu.write(source);
    CopyEntries(source.path(), place);
  }
  const Contents copied = ContentsOf(StateAt(place));
  ASSERT_TRUE(copied == before) << ContentDifferences(before, copied);

  const Outcome outcome = DryRunThenRun(place);
  ExpectSameRun(outcome.dry, expected.dry, menu, "the dry run");
  EXPECT_TRUE(outcome.afterDry == before) << ContentDifferences(before, outcome.afterDry);
  ExpectSameRun(outcome.run, expected.run, menu, "the run");
  const Contents after = ContentsOf(outcome.after);
  const Contents afterOnExt4 = ContentsOf(expected.after);
  EXPECT_TRUE(after == afterOnExt4) << ContentDifferences(afterOnExt4, after);
  EXPECT_EQ(ModesOtherThan(outcome.after, ModeGiven(fileSystem)), "");

  // On the image, and nothing damaged.
  EXPECT_EQ(image.Check(), "");
  const Contents again = ContentsOf(StateAt(place));
  EXPECT_TRUE(again == after) << ContentDifferences(after, again);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, DiskMenusTest,
    testing::Combine(testing::Values(FileSystem::kFat, FileSystem::kNtfs),
                     testing::ValuesIn(Menus())),
    [](const testing::TestParamInfo<std::tuple<FileSystem, MenuCase>>& tested) {
      return std::string(std::get<0>(tested.param) == FileSystem::kFat ? "Fat_" : "Ntfs_") +
             std::get<1>(tested.param).name;
    });

INSTANTIATE_TEST_SUITE_P(
    CaseSensitiveFileSystems, DiskMenusTest,
    testing::Combine(testing::Values(FileSystem::kNtfs),
                     testing::ValuesIn(MenusOfCaseSensitiveNames())),
    [](const testing::TestParamInfo<std::tuple<FileSystem, MenuCase>>& tested) {
      return std::string("Ntfs_") + std::get<1>(tested.param).name;
    });

// FAT through FUSE: a page listed by its lower-case name has another
// number under the upper-case name the run moves it by, and fusefat gives
// the moved file the time of its move. Moved two seconds after it was
// written, the page is still the file the run listed, and its backup goes.
TEST(FatMoveTest, APageMovedInALaterTwoSecondStepIsStillTheFileListed) {
  MountedImage image(FileSystem::kFat);
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();
  testsupport::WriteFileBytes(image / "page1.dat", Page("Zulu"));
  testsupport::WriteFileBytes(image / "page2.dat", Page("Alpha"));
  const testsupport::ProgramRun run = testsupport::RunProgram(
      PAGESORT_UNDER_TEST_BINARY, {image.path(), "c", {"--before=rename:PAGE1.DAT:1:sleep 2"}});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  const Contents after = ContentsOf(SettledStateAt(image.path()));
  const Contents wanted{{"PAGE1.DAT", Page("Alpha")}, {"PAGE2.DAT", Page("Zulu")}};
  EXPECT_TRUE(after == wanted) << ContentDifferences(wanted, after);
}

}  // namespace
}  // namespace e2e
