// FileExists, FileDelete and FileRename on the in-memory platform, their
// failure table, and the device conditions of failed requests through the
// injector.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "fileutil/call_frame.h"
#include "fileutil/fileutil.h"
#include "fileutil_fixture.h"
#include "support/memory_disk.h"

namespace fileutil {
namespace {

using platform::Fault;
using platform::Verb;
using Files = std::map<std::string, std::string>;

// Runs the exists, delete and rename routines against a disk held in memory and judges a call by
// the error number it leaves behind and by the files that remain. Requests travel from the
// routines through the fault injector to the disk, so a test can either set up real files or make
// one kind of request fail with a chosen errno. Disk, injector and routines belong to the fixture,
// which gtest builds anew for every test, so nothing carries over between tests. Within a test the
// order of calls matters, because the recorded error is that of the latest routine. The table test
// for LibraryErrorOf needs no fixture and calls the function directly.
const std::string kName64 = std::string(60, 'N') + ".DAT";
// 60 letters plus the 4 of ".DAT" make 64 characters, the longest name accepted; this one has 65
// and is the shortest that is too long.
const std::string kName65 = kName64 + "X";

TEST_F(FileUtilTest, FileExistsAnswersForFilesNotDirectories) {
  disk.PutFile("page1.dat", "1");
  disk.PutFile(".HIDDEN", "h");
  disk.PutFile("RO.DAT", "r", 0444);
  disk.AddDirectory("PAGES");
  // The answer is -1 for found and 0 for not found. A missing file is an ordinary answer with
  // error 0, while a missing directory (76) or drive (77) also answers 0 but records an error.
  struct Case {
    const char* name;
    int16_t result;
    int16_t error;
  } cases[] = {
      {"PAGE1.DAT", -1, 0},  // lower case on disk
      {"page1.dat", -1, 0},   {"PAGE?.DAT", -1, 0}, {"*.DAT", -1, 0},
      {".HIDDEN", -1, 0},     {"RO.DAT", -1, 0},    {"PAGES", 0, 0},  // a directory
      {"PAGE2.DAT", 0, 0},    {"PAGE?.BAK", 0, 0},  {"NODIR\\PAGE1.DAT", 0, 76},
      {"D:PAGE1.DAT", 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.FileExists(c.name), c.result);
    EXPECT_EQ(files.FileErrorNumber(), c.error);
  }
}

TEST_F(FileUtilTest, BadNamesMakeNoRequest) {
  // The last entry passes the bad name as the new name. OLD.DAT does not exist, so recording 64
  // instead of 53 shows that both names are checked before the rename is tried.
  const std::function<void(std::string_view)> routines[] = {
      [this](std::string_view name) { EXPECT_EQ(files.FileExists(name), 0); },
      [this](std::string_view name) { files.FileDelete(name); },
      [this](std::string_view name) { files.FileRename(name, "NEW.DAT"); },
      [this](std::string_view name) { files.FileRename("OLD.DAT", name); },
  };
  for (const auto& routine : routines) {
    for (const std::string& name : {std::string(), kName65}) {
      routine(name);
      EXPECT_EQ(files.FileErrorNumber(), 64);
      EXPECT_EQ(files.FileFailed(), -1);
    }
  }
  // The injector counts requests, so zero here means the eight bad calls above were turned away
  // before the platform was asked.
  EXPECT_EQ(injector.CallCount(), 0u);

  // 64 characters are passed on unchanged.
  EXPECT_EQ(files.FileExists(kName64), 0);
  // The file does not exist, which for FileExists is no error; the two routines below record 53
  // for the same situation.
  EXPECT_EQ(files.FileErrorNumber(), 0);
  files.FileDelete(kName64);
  EXPECT_EQ(files.FileErrorNumber(), 53);
  files.FileRename("OLD.DAT", kName64);
  EXPECT_EQ(files.FileErrorNumber(), 53);
  // Three calls made three requests, so a rename refused with 53 adds no second look at the new
  // name. ASSERT stops the test here because the lines below index the log.
  ASSERT_EQ(injector.Log().size(), 3u);
  EXPECT_EQ(injector.Log()[0].name, kName64);
  EXPECT_EQ(injector.Log()[1].name, kName64);
  EXPECT_EQ(injector.Log()[2].newName, kName64);
}

TEST_F(FileUtilTest, FileDeleteRemovesOneFileOrRecordsWhy) {
  disk.PutFile("page1.dat", "1");
  disk.PutFile("RO.DAT", "r", 0444);
  disk.AddDirectory("SUB");

  // This failure comes first so that the successful delete after it has a 53 to reset.
  files.FileDelete("NONE.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 53);
  files.FileDelete("PAGE1.DAT");  // found in another case; FileError reset
  EXPECT_EQ(files.FileErrorNumber(), 0);
  files.FileDelete("RO.DAT");  // read-only, even for root
  EXPECT_EQ(files.FileErrorNumber(), 75);
  files.FileDelete("SUB");
  EXPECT_EQ(files.FileErrorNumber(), 75);
  files.FileDelete("NODIR\\X.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 76);
  // The snapshot holds files but not directories, so the survival of SUB needs the separate check
  // on the disk image below, which relies on SUB being its last entry.
  EXPECT_EQ(Snapshot(), (Files{{"RO.DAT", "r"}}));
  EXPECT_EQ(disk.Image().back(), (platform::FileImage{"SUB", "", 0755, true}));
}

TEST_F(FileUtilTest, FileRenameNeverReplaces) {
  disk.PutFile("page2.dat", "page");
  disk.PutFile("PAGE2.BAK", "backup");
  // The old name is found as page2.dat, so the refusal with 58 comes from the new name.
  files.FileRename("PAGE2.DAT", "PAGE2.BAK");
  EXPECT_EQ(files.FileErrorNumber(), 58);
  files.FileRename("PAGE2.DAT", "page2.bak");  // a case variant exists too
  EXPECT_EQ(files.FileErrorNumber(), 58);
  // Comparing contents as well as names shows that neither refused rename moved or overwrote any
  // bytes.
  EXPECT_EQ(Snapshot(), (Files{{"page2.dat", "page"}, {"PAGE2.BAK", "backup"}}));

  files.FileRename("NONE.DAT", "X.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 53);
  files.FileRename("PAGE2.DAT", "NODIR\\X.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 76);

  // The same old name still works after four failed calls, and success brings the error back to 0.
  files.FileRename("PAGE2.DAT", "PPASS2.BAK");
  EXPECT_EQ(files.FileErrorNumber(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PPASS2.BAK", "page"}, {"PAGE2.BAK", "backup"}}));
}

TEST_F(FileUtilTest, FileRenameTellsExistingNewNameFromOtherRefusals) {
  disk.PutFile("OLD.DAT", "o");
  disk.PutFile("NEW.DAT", "n");
  // Both renames below get the same EACCES. Only the look at the new name separates them: NEW.DAT
  // exists and gives 58, FREE.DAT does not and gives 75.
  injector.FailEvery(Verb::kRename, Fault::Errno(EACCES));
  files.FileRename("OLD.DAT", "NEW.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 58);
  files.FileRename("OLD.DAT", "FREE.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 75);
  injector.ClearFaults();
  // EXDEV with a free new name keeps its own number, 74.
  injector.FailEvery(Verb::kRename, Fault::Errno(EXDEV));
  files.FileRename("OLD.DAT", "FREE.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 74);
  EXPECT_EQ(Snapshot(), (Files{{"OLD.DAT", "o"}, {"NEW.DAT", "n"}}));
}

TEST_F(FileUtilTest, ADeviceConditionInTheLookAtTheNewNameCountsAsFindingIt) {
  disk.PutFile("OLD.DAT", "o");
  injector.FailEvery(Verb::kRename, Fault::Errno(EACCES));
  // The rename is refused and the status request that follows it fails too. NEW.DAT is not on the
  // disk, yet the result is 58, neither the 75 of a free name nor the 71 of a drive that is not
  // ready.
  injector.FailEvery(Verb::kStatus, Fault::Errno(ENOMEDIUM));
  files.FileRename("OLD.DAT", "NEW.DAT");
  EXPECT_EQ(files.FileErrorNumber(), 58);
  // Nothing of it stays for the next routine.
  injector.ClearFaults();
  EXPECT_EQ(files.FileExists("OLD.DAT"), -1);
  EXPECT_EQ(files.FileErrorNumber(), 0);
}

TEST_F(FileUtilTest, DeviceConditionsEndEveryRoutineQuietly) {
  disk.PutFile("PAGE1.DAT", "A\r\n");
  struct Condition {
    const char* what;
    int error;
    int16_t recorded;
  } conditions[] = {
      {"drive not ready", ENOMEDIUM, 71}, {"write-protected", EROFS, 70},
      {"unknown unit", ENODEV, 68},       {"unknown medium", EMEDIUMTYPE, 72},
      {"input/output error", EIO, 57},
  };
  // Pairs a routine with the request it makes first, which is the one the loop below makes fail.
  struct Routine {
    const char* name;
    Verb verb;
    std::function<void()> call;
  } routines[] = {
      {"FileExists", Verb::kStatus, [this] { EXPECT_EQ(files.FileExists("PAGE1.DAT"), 0); }},
      {"FileDelete", Verb::kRemove, [this] { files.FileDelete("PAGE1.DAT"); }},
      {"FileRename", Verb::kRename, [this] { files.FileRename("PAGE1.DAT", "PAGE1.BAK"); }},
      {"FileLineCount", Verb::kOpen,
       [this] {
         // 4096 is well above the 256 bytes FileLineCount asks for, so the -1 cannot come from a
         // short buffer.
         std::string buffer(4096, ' ');
         EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), -1);
       }},
  };
  for (const Condition& condition : conditions) {
    for (const Routine& routine : routines) {
      SCOPED_TRACE(std::string(condition.what) + " in " + routine.name);
      // Without this the fault set for the previous routine would stay active during the next one.
      injector.ClearFaults();
      injector.FailEvery(routine.verb, Fault::Errno(condition.error));
      routine.call();
      EXPECT_EQ(files.FileErrorNumber(), condition.recorded);
      // The library's number and the system's errno are kept side by side: a drive that is not
      // ready gives 71 here and ENOMEDIUM there.
      EXPECT_EQ(files.FileErrorCode(), condition.error);
      EXPECT_EQ(files.FileFailed(), -1);
      // The failed delete and rename leave PAGE1.DAT in place, which also lets the one file serve
      // all 20 pairs of condition and routine.
      EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", "A\r\n"}}));
    }
  }
}

// The library's two tables: a device condition by its device code (the
// printer's and the unknown codes included, which no disk gives), any other
// failure by its DOS error.
TEST(LibraryErrorTest, DeviceCodesAndDosErrorsGoThroughTheirTables) {
  // In the rows marked true the last value decides: with 0x1F in both, 12 gives 57 and 13 gives
  // 127. Values without an entry end at 127, as 13 and 200 do there and 40 does among the rows
  // marked false.
  struct Case {
    platform::DosAnswer answer;
    int16_t recorded;
  } cases[] = {
      {{0, 0x13, true, 0}, 70},  {{0, 0x14, true, 1}, 68},   {{0, 0x15, true, 2}, 71},
      {{0, 0x1A, true, 7}, 72},  {{0, 0x1C, true, 9}, 27},   {{0, 0x1D, true, 10}, 25},
      {{0, 0x1F, true, 12}, 57}, {{0, 0x1F, true, 13}, 127}, {{0, 0x1F, true, 200}, 127},
      {{2, 2, false, 0}, 53},    {{3, 3, false, 0}, 76},     {{5, 0x20, false, 0}, 75},
      {{15, 15, false, 0}, 77},  {{17, 17, false, 0}, 74},   {{40, 40, false, 0}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.error) + "/" + std::to_string(c.answer.deviceCode));
    EXPECT_EQ(LibraryErrorOf(c.answer), c.recorded);
  }
}

TEST_F(FileUtilTest, OtherRefusalsGoThroughTheErrorTable) {
  struct Case {
    int error;
    int16_t recorded;
  } cases[] = {
      {EMFILE, 78}, {EBADF, 52}, {EXDEV, 74}, {EBUSY, 75}, {EAGAIN, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    injector.ClearFaults();
    injector.FailEvery(Verb::kRemove, Fault::Errno(c.error));
    // The disk is empty, so a request that got past the injector would record 53; any other number
    // must come from the injected errno.
    files.FileDelete("PAGE1.DAT");
    EXPECT_EQ(files.FileErrorNumber(), c.recorded);
  }
}

// FileError is what the last routine recorded: reading it, twice, and
// trimming a text in between clear nothing; the next routine starts at 0.
TEST_F(FileUtilTest, FileErrorStaysUntilTheNextRoutine) {
  disk.PutFile("A.DAT", "a");
  files.FileDelete("NONE.DAT");
  // Both questions are asked twice, so a version that cleared the error on reading would fail in
  // the second round.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(files.FileFailed(), -1);
    EXPECT_EQ(files.FileErrorNumber(), 53);
  }
  EXPECT_EQ(TrimBlanks(" 7 "), "7");
  EXPECT_EQ(files.FileErrorNumber(), 53);
  EXPECT_EQ(files.FileExists("A.DAT"), -1);
  EXPECT_EQ(files.FileFailed(), 0);
  EXPECT_EQ(files.FileErrorNumber(), 0);
}

}  // namespace
}  // namespace fileutil
