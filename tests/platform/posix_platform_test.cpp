// The POSIX platform on real files: DOS names, the attribute mask,
// read-only files, renames that never replace, and the errno table.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

constexpr uint8_t kFileMask = 0x27;

class PosixPlatformTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform dos;

  std::string ReadAll(const char* name) {
    int handle = -1;
    EXPECT_EQ(dos.Open(name, Access::kRead, &handle), kNoError);
    std::string bytes;
    char buffer[64];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got) == kNoError && got > 0) {
      bytes.append(buffer, got);
    }
    EXPECT_EQ(dos.Close(handle), kNoError);
    return bytes;
  }
};

// The temporary directory as a channel names it: drive, backslashes, upper case.
std::string UpperDosPath(const fs::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST_F(PosixPlatformTest, OpensAnExistingFileWhateverItsCase) {
  dir.Write("page1.dat", "abc");
  for (const char* name : {"page1.dat", "PAGE1.DAT", "Page1.Dat", ".\\PAGE1.DAT", "C:PAGE1.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(name), "abc");
  }
  // A full name as the channels build it: every directory of the path is
  // found whatever its case too.
  std::string full = UpperDosPath(dir.path()) + "\\PAGE1.DAT";
  EXPECT_EQ(ReadAll(full.c_str()), "abc");
}

TEST_F(PosixPlatformTest, ExactSpellingWinsOverACaseVariant) {
  dir.Write("page1.dat", "lower");
  dir.Write("PAGE1.DAT", "upper");
  EXPECT_EQ(ReadAll("page1.dat"), "lower");
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "upper");
}

TEST_F(PosixPlatformTest, NewFilesGetTheSpellingGiven) {
  int handle = -1;
  ASSERT_EQ(dos.Create("PAGE7.DAT", &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_TRUE(fs::exists(dir / "PAGE7.DAT"));
  EXPECT_FALSE(fs::exists(dir / "page7.dat"));
}

TEST_F(PosixPlatformTest, FindFirstMatchesNamesWildcardsAndTheMask) {
  dir.Write("page1.dat", "1");
  dir.Write("PAGE2.DAT", "2");
  dir.Write("Notes.Txt", "n");
  dir.Write("README", "r");
  dir.Write(".hidden", "h");
  dir.Write("a-long-name.backup", "l");
  fs::create_directory(dir / "sub");
  dir.Write("sub/INNER.DAT", "i");
  fs::create_symlink("PAGE2.DAT", dir / "LINK.DAT");
  fs::create_symlink("sub", dir / "DIRLINK");
  fs::create_symlink("missing", dir / "DANGLING");
  struct Case {
    const char* pattern;
    uint8_t mask;
    DosError expected;
  } cases[] = {
      {"PAGE1.DAT", kFileMask, kNoError},
      {"page2.dat", kFileMask, kNoError},
      {"PAGE?.DAT", kFileMask, kNoError},
      {"PAGE??.DAT", kFileMask, kNoError},  // ? also matches the padding
      {"PAGE3.DAT", kFileMask, kFileNotFound},
      {"PAGE?.BAK", kFileMask, kFileNotFound},
      {"P*.DAT", kFileMask, kNoError},
      {"*.TXT", kFileMask, kNoError},
      {"*.*", kFileMask, kNoError},
      {"README.*", kFileMask, kNoError},
      {"*.BACKUP", kFileMask, kNoError},
      {"A-LONG-?AME.BACKUP", kFileMask, kNoError},
      {"X*", kFileMask, kFileNotFound},
      {".HIDDEN", kFileMask, kNoError},
      {"SUB", kFileMask, kFileNotFound},  // a directory never fits 27h
      {"S?B", kFileMask, kFileNotFound},
      {"SUB", kFileMask | kAttrDirectory, kNoError},
      {"SUB\\INNER.DAT", kFileMask, kNoError},
      {"sub/inner.*", kFileMask, kNoError},
      {"LINK.DAT", kFileMask, kNoError},  // a symlink to a file is that file
      {"DIRLINK", kFileMask, kFileNotFound},
      {"DANGLING", kFileMask, kFileNotFound},
      {"NODIR\\X.DAT", kFileMask, kPathNotFound},
      {"NODIR\\*.DAT", kFileMask, kPathNotFound},
      {"PAGE1.DAT\\X", kFileMask, kPathNotFound},
      {"C:PAGE1.DAT", kFileMask, kNoError},
      {"D:PAGE1.DAT", kFileMask, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dos.FindFirst(c.pattern, c.mask), c.expected);
  }
}

// Only "nothing there" (ENOENT, ENOTDIR) reads as a missing file; any other
// failing stat of the entry goes through the errno table, so that an I/O
// error reaches the device-error handler. A symlink loop (ELOOP) shows it.
TEST_F(PosixPlatformTest, FindFirstAnswersAFailedStatThroughTheErrnoTable) {
  fs::create_directory(dir / "sub");
  fs::create_symlink("LOOP.DAT", dir / "LOOP.DAT");
  fs::create_symlink("loop2.dat", dir / "loop2.dat");
  fs::create_symlink("INNER", dir / "sub" / "INNER");
  fs::create_symlink("missing", dir / "DANGLING");
  struct Case {
    const char* pattern;
    DosError expected;
  } cases[] = {
      {"LOOP.DAT", kPathNotFound},     // the exact spelling
      {"LOOP2.DAT", kPathNotFound},    // a case variant
      {"SUB\\INNER", kPathNotFound},   // a name with a directory part
      {"DANGLING", kFileNotFound},     // a dangling symlink is no file
      {"LOOP.DAT\\X", kPathNotFound},  // nor a directory
      {"LOOP*.DAT", kFileNotFound},    // a wildcard passes such entries by
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dos.FindFirst(c.pattern, kFileMask), c.expected);
    EXPECT_EQ(dos.GetExtendedError().code, c.expected);
  }
}

TEST_F(PosixPlatformTest, ReadOnlyFileIsRefusedEvenToRoot) {
  dir.Write("RO.DAT", "keep");
  ASSERT_EQ(chmod((dir / "RO.DAT").c_str(), 0444), 0);
  int handle = -1;
  EXPECT_EQ(dos.Open("RO.DAT", Access::kWrite, &handle), kAccessDenied);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(dos.Create("ro.dat", &handle), kAccessDenied);
  EXPECT_EQ(dos.Delete("ro.dat"), kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError().code, kAccessDenied);
  EXPECT_EQ(dir.Read("RO.DAT"), "keep");
  uint8_t attributes = 0;
  EXPECT_EQ(dos.GetAttributes("RO.DAT", &attributes), kNoError);
  EXPECT_EQ(attributes & kAttrReadOnly, kAttrReadOnly);
  // Reading it is allowed.
  EXPECT_EQ(ReadAll("RO.DAT"), "keep");
}

TEST_F(PosixPlatformTest, DirectoriesAreNeitherOpenedNorDeleted) {
  fs::create_directory(dir / "SUB");
  int handle = -1;
  EXPECT_EQ(dos.Open("SUB", Access::kRead, &handle), kAccessDenied);
  EXPECT_EQ(dos.Delete("SUB"), kAccessDenied);
  EXPECT_TRUE(fs::is_directory(dir / "SUB"));
  uint8_t attributes = 0;
  EXPECT_EQ(dos.GetAttributes("sub", &attributes), kNoError);
  EXPECT_EQ(attributes, kAttrDirectory);
}

TEST_F(PosixPlatformTest, MissingFileOrDirectoryAnswers2Or3) {
  int handle = -1;
  EXPECT_EQ(dos.Open("NONE.DAT", Access::kRead, &handle), kFileNotFound);
  EXPECT_EQ(dos.GetExtendedError().code, kFileNotFound);
  EXPECT_EQ(dos.Open("NODIR\\NONE.DAT", Access::kRead, &handle), kPathNotFound);
  EXPECT_EQ(dos.Delete("NONE.DAT"), kFileNotFound);
  EXPECT_EQ(dos.Delete("NODIR\\NONE.DAT"), kPathNotFound);
  EXPECT_EQ(dos.Create("NODIR\\NEW.DAT", &handle), kPathNotFound);
  uint8_t attributes = 0;
  EXPECT_EQ(dos.GetAttributes("NONE.DAT", &attributes), kFileNotFound);
  EXPECT_EQ(dos.Open("D:NONE.DAT", Access::kRead, &handle), 15);
  // A request that succeeds clears the extended error.
  EXPECT_EQ(dos.FindFirst("*.*", kFileMask), kFileNotFound);
  dir.Write("X", "");
  EXPECT_EQ(dos.FindFirst("X", kFileMask), kNoError);
  EXPECT_EQ(dos.GetExtendedError().code, 0);
}

TEST_F(PosixPlatformTest, RenameNeverReplaces) {
  dir.Write("A.DAT", "a");
  dir.Write("b.dat", "b");
  // Onto an existing name, in any case, or onto the file itself.
  for (const char* target : {"b.dat", "B.DAT", "A.DAT", "a.dat"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(dos.Rename("A.DAT", target), kAccessDenied);
  }
  EXPECT_EQ(dir.Read("A.DAT"), "a");
  EXPECT_EQ(dir.Read("b.dat"), "b");
  EXPECT_EQ(dos.Rename("NONE.DAT", "C.DAT"), kFileNotFound);
  EXPECT_EQ(dos.Rename("A.DAT", "NODIR\\C.DAT"), kPathNotFound);
  EXPECT_EQ(dos.Rename("D:A.DAT", "C.DAT"), 15);

  fs::create_directory(dir / "SUB");
  EXPECT_EQ(dos.Rename("a.dat", "sub\\C.DAT"), kNoError);
  EXPECT_EQ(dir.Read("SUB/C.DAT"), "a");
  EXPECT_FALSE(dir.Exists("A.DAT"));
}

// Nothing is written through a name that is not the file itself: a
// symbolic link, or a file with another hard link (whose other name may be
// outside the directory), is refused for writing, and reported as what it is.
TEST_F(PosixPlatformTest, NothingIsWrittenThroughALink) {
  TempDir outside;
  outside.Write("TARGET", "outside");
  fs::create_symlink(outside / "TARGET", dir / "LINK.DAT");
  fs::create_hard_link(outside / "TARGET", dir / "HARD.DAT");
  dir.Write("PLAIN.DAT", "plain");
  int handle = -1;
  for (const char* name : {"LINK.DAT", "link.dat", "HARD.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dos.Open(name, Access::kWrite, &handle), kAccessDenied);
    EXPECT_EQ(dos.Create(name, &handle), kAccessDenied);
  }
  EXPECT_EQ(outside.Read("TARGET"), "outside");
  // Reading follows them; creating a new file never does.
  EXPECT_EQ(ReadAll("LINK.DAT"), "outside");
  EXPECT_EQ(dos.CreateNew("LINK.DAT", 0600, &handle), kAccessDenied);
  ASSERT_EQ(dos.Open("PLAIN.DAT", Access::kWrite, &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);

  FileStatus status;
  ASSERT_EQ(dos.GetStatus("link.dat", &status), kNoError);
  EXPECT_EQ(status.type, FileStatus::Type::kSymbolicLink);
  ASSERT_EQ(dos.GetStatus("HARD.DAT", &status), kNoError);
  EXPECT_EQ(status.type, FileStatus::Type::kRegular);
  EXPECT_EQ(status.links, 2u);
  EXPECT_EQ(status.size, 7u);
  ASSERT_EQ(dos.GetStatus(".", &status), kNoError);
  EXPECT_EQ(status.type, FileStatus::Type::kDirectory);
  EXPECT_EQ(dos.GetStatus("NONE.DAT", &status), kFileNotFound);
}

TEST_F(PosixPlatformTest, CreateNewRefusesAnExistingNameAndSetsTheMode) {
  dir.Write("taken.pas", "x");
  int handle = -1;
  EXPECT_EQ(dos.CreateNew("TAKEN.PAS", 0600, &handle), kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError().code, kExtendedFileExists);
  EXPECT_EQ(dir.Read("taken.pas"), "x");

  ASSERT_EQ(dos.CreateNew("FRESH.PAS", 0600, &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  struct stat info;
  ASSERT_EQ(stat((dir / "FRESH.PAS").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PosixPlatformTest, WriteOfZeroBytesCutsAtTheCurrentPosition) {
  dir.Write("F.DAT", "abcdefgh");
  int handle = -1;
  ASSERT_EQ(dos.Open("F.DAT", Access::kWrite, &handle), kNoError);
  EXPECT_EQ(dir.Read("F.DAT"), "abcdefgh");  // opening does not shorten
  uint32_t written = 0;
  ASSERT_EQ(dos.Write(handle, "XYZ", 3, &written), kNoError);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(dos.Write(handle, "", 0, &written), kNoError);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(dos.Commit(handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_EQ(dir.Read("F.DAT"), "XYZ");
  EXPECT_EQ(dos.CommitDirectory("F.DAT"), kNoError);
}

TEST_F(PosixPlatformTest, BadHandleAnswers6) {
  char buffer[4];
  uint32_t got = 0;
  EXPECT_EQ(dos.Read(9999, buffer, sizeof buffer, &got), kInvalidHandle);
  EXPECT_EQ(dos.Write(9999, buffer, sizeof buffer, &got), kInvalidHandle);
  EXPECT_EQ(dos.Close(9999), kInvalidHandle);
}

TEST_F(PosixPlatformTest, CurrentDirectoryIsTheLinuxOneWithBackslashes) {
  fs::create_directory(dir / "Sub");
  ScopedCurrentDirectory inner(dir / "Sub");
  std::string expected = (dir / "Sub").string().substr(1);
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  std::string directory;
  for (uint8_t drive : {uint8_t{0}, uint8_t{3}}) {
    EXPECT_EQ(dos.GetCurrentDirectory(drive, &directory), kNoError);
    EXPECT_EQ(directory, expected);
  }
  EXPECT_EQ(dos.GetCurrentDirectory(1, &directory), 15);
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.SystemVersion().major, 5);
  EXPECT_EQ(dos.SystemVersion().minor, 0);
}

TEST(ErrnoTableTest, EachErrnoHasItsDosAnswer) {
  struct Row {
    int error;
    RequestKind kind;
    DosError dos;
    uint16_t extended;
    bool device;
    uint8_t deviceCode;
    bool shortWrite;
  } rows[] = {
      {ENOENT, RequestKind::kOther, 2, 2, false, 0, false},
      {ENOTDIR, RequestKind::kOther, 3, 3, false, 0, false},
      {EACCES, RequestKind::kOther, 5, 5, false, 0, false},
      {EPERM, RequestKind::kOther, 5, 5, false, 0, false},
      {EISDIR, RequestKind::kOther, 5, 5, false, 0, false},
      {EEXIST, RequestKind::kOther, 5, 5, false, 0, false},
      {EMFILE, RequestKind::kOther, 4, 4, false, 0, false},
      {ENFILE, RequestKind::kOther, 4, 4, false, 0, false},
      {EBADF, RequestKind::kOther, 6, 6, false, 0, false},
      {EXDEV, RequestKind::kOther, 17, 17, false, 0, false},
      {ETXTBSY, RequestKind::kOther, 5, 0x20, false, 0, false},
      {EBUSY, RequestKind::kOther, 5, 0x20, false, 0, false},
      {EAGAIN, RequestKind::kOther, 5, 0x21, false, 0, false},
      {ENOSPC, RequestKind::kCreate, 5, 0x52, false, 0, false},
      {EDQUOT, RequestKind::kCreate, 5, 0x52, false, 0, false},
      {ENOSPC, RequestKind::kWrite, 5, 5, false, 0, true},
      {EROFS, RequestKind::kOther, 0, 0x13, true, 0, false},
      {ENXIO, RequestKind::kOther, 0, 0x14, true, 1, false},
      {ENODEV, RequestKind::kOther, 0, 0x14, true, 1, false},
      {ENOMEDIUM, RequestKind::kOther, 0, 0x15, true, 2, false},
      {EMEDIUMTYPE, RequestKind::kOther, 0, 0x1A, true, 7, false},
      {EIO, RequestKind::kWrite, 0, 0x1F, true, 12, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    ErrnoOutcome outcome = MapErrno(row.error, row.kind, nullptr);
    EXPECT_EQ(outcome.device, row.device);
    if (row.device) {
      EXPECT_EQ(outcome.deviceCode, row.deviceCode);
    } else {
      EXPECT_EQ(outcome.error, row.dos);
    }
    EXPECT_EQ(outcome.extended, row.extended);
    EXPECT_EQ(outcome.shortWrite, row.shortWrite);
  }
}

// The errno of the last request the system refused; 0 after a success and
// after a refusal by a rule of the platform's own.
TEST_F(PosixPlatformTest, LastSystemErrorIsTheErrnoOfTheLastRefusal) {
  EXPECT_EQ(dos.LastSystemError(), 0);
  dir.Write("RO.DAT", "r");
  ASSERT_EQ(chmod((dir / "RO.DAT").c_str(), 0444), 0);
  int handle = -1;
  EXPECT_EQ(dos.Open("NONE.DAT", Access::kRead, &handle), kFileNotFound);
  EXPECT_EQ(dos.LastSystemError(), ENOENT);
  EXPECT_EQ(dos.Close(9999), kInvalidHandle);
  EXPECT_EQ(dos.LastSystemError(), EBADF);
  EXPECT_EQ(dos.Delete("RO.DAT"), kAccessDenied);  // our own check
  EXPECT_EQ(dos.LastSystemError(), 0);
  EXPECT_EQ(dos.Open("NONE.DAT", Access::kRead, &handle), kFileNotFound);
  EXPECT_EQ(dos.FindFirst("RO.DAT", kFileMask), kNoError);
  EXPECT_EQ(dos.LastSystemError(), 0);
  // Each platform keeps its own.
  PosixPlatform other;
  EXPECT_EQ(dos.Open("NONE.DAT", Access::kRead, &handle), kFileNotFound);
  EXPECT_EQ(other.LastSystemError(), 0);
}

// A device-level failure goes to the handler in force on the platform that
// meets it, and only there: a FIFO that nobody reads refuses a writer with
// ENXIO (unknown unit). Without a handler the request answers 5 with the
// extended error of no handler.
TEST_F(PosixPlatformTest, ADeviceFailureReachesTheHandlerOfItsOwnPlatform) {
  struct Counting final : DeviceErrorHandler {
    DeviceAction OnDeviceError(uint16_t deviceCode, bool) override {
      codes.push_back(deviceCode);
      return DeviceAction::kIgnore;
    }
    std::vector<uint16_t> codes;
  } handler, other;
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  PosixPlatform second;
  second.SetDeviceErrorHandler(&other);
  dos.SetDeviceErrorHandler(&handler);
  int handle = 7;
  EXPECT_EQ(dos.Open("PIPE.DAT", Access::kWrite, &handle), kNoError);  // ignored: as if done
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(handler.codes, std::vector<uint16_t>{kDeviceUnknownUnit});
  EXPECT_TRUE(other.codes.empty());

  dos.SetDeviceErrorHandler(nullptr);
  EXPECT_EQ(dos.Open("PIPE.DAT", Access::kWrite, &handle), kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError().code, kExtendedNoHandler);
  EXPECT_EQ(handler.codes.size(), 1u);
}

}  // namespace
}  // namespace platform
