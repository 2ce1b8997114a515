// What is the POSIX platform's own, on real files: the errno table, paths
// through real directories, links, FIFOs and devices, full file systems and
// the file-size limit, the owner and mode of a file given away by a user who
// is not root, and what each Result says. What every platform answers alike
// is in the contract test.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/errno_causes.h"
#include "platform/platform.h"
#include "result_printers.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

// The exit status of a child that could not set up what it tests.
constexpr int kSkipped = 77;

// Runs `body` in a child process: 0 when its expectations held, 1 when one
// failed (the child prints it), kSkipped when it could not set up, -1 when a
// signal ended it (SIGALRM: a request waited).
int InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform dos;

  std::string ReadAll(const char* name) {
    int handle = -1;
    Result opened = dos.Open(name, OpenMode::kRead, &handle);
    if (!opened.ok()) return "(" + std::string(CauseText(opened.cause)) + ")";
    std::string bytes;
    char buffer[64];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got).ok() && got > 0) bytes.append(buffer, got);
    EXPECT_TRUE(dos.Close(handle).ok());
    return bytes;
  }
  Cause OpenCause(const char* name, OpenMode mode) {
    int handle = 7;
    Result result = dos.Open(name, mode, &handle);
    if (result.ok()) {
      dos.Close(handle);
    } else {
      EXPECT_EQ(handle, -1);
    }
    return result.cause;
  }
  Cause CreateCause(const char* name, const Ownership& ownership = {}) {
    int handle = 7;
    Result result = dos.Create(name, ownership, &handle);
    if (result.ok()) dos.Close(handle);
    return result.cause;
  }
  FileStatus StatusOf(const char* name) {
    FileStatus status;
    Result result = dos.Status(name, &status);
    EXPECT_TRUE(result.ok()) << result;
    return status;
  }
};

// A path as DOS shows it: drive, backslashes, upper case.
std::string UpperDosPath(const fs::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

TEST(ErrnoTableTest, EachErrnoHasItsCauseAndItsDosAnswer) {
  struct Row {
    int error;
    Verb verb;
    Cause cause;
    DosError dos;
    uint16_t extended;
    bool device = false;
    uint8_t deviceCode = 0;
  } rows[] = {
      {0, Verb::kOpen, Cause::kNone, 0, 0},
      {ENOENT, Verb::kOpen, Cause::kNotFound, 2, 2},
      {ENOTDIR, Verb::kOpen, Cause::kPathNotFound, 3, 3},
      {ENAMETOOLONG, Verb::kCreate, Cause::kPathNotFound, 3, 3},
      {ELOOP, Verb::kStatus, Cause::kPathNotFound, 3, 3},
      {EACCES, Verb::kOpen, Cause::kAccessDenied, 5, 5},
      {EPERM, Verb::kRemove, Cause::kAccessDenied, 5, 5},
      {EISDIR, Verb::kOpen, Cause::kAccessDenied, 5, 5},
      {EEXIST, Verb::kCreate, Cause::kExists, 5, 0x50},
      {EMFILE, Verb::kOpen, Cause::kNoHandle, 4, 4},
      {ENFILE, Verb::kCreate, Cause::kNoHandle, 4, 4},
      {EBADF, Verb::kRead, Cause::kBadHandle, 6, 6},
      {EXDEV, Verb::kRename, Cause::kNotSameDevice, 17, 17},
      {ETXTBSY, Verb::kOpen, Cause::kSharing, 5, 0x20},
      {EBUSY, Verb::kRemove, Cause::kSharing, 5, 0x20},
      {EAGAIN, Verb::kLock, Cause::kLocked, 5, 0x21},
      // A write stores what fits, and DOS answers it with the smaller count.
      {ENOSPC, Verb::kWrite, Cause::kNoRoom, 0, 0},
      {EDQUOT, Verb::kWrite, Cause::kNoRoom, 0, 0},
      {EFBIG, Verb::kWrite, Cause::kNoRoom, 0, 0},
      // A new file finds no room for its directory entry.
      {ENOSPC, Verb::kCreate, Cause::kNoRoom, 5, 0x52},
      {EDQUOT, Verb::kCreate, Cause::kNoRoom, 5, 0x52},
      {ENOSPC, Verb::kRename, Cause::kNoRoom, 5, 5},
      // Device conditions: 13h + the device code.
      {EROFS, Verb::kCreate, Cause::kWriteProtected, 0, 0x13, true, 0},
      {ENXIO, Verb::kOpen, Cause::kUnknownUnit, 0, 0x14, true, 1},
      {ENODEV, Verb::kOpen, Cause::kUnknownUnit, 0, 0x14, true, 1},
      {ENOMEDIUM, Verb::kRead, Cause::kNotReady, 0, 0x15, true, 2},
      {EMEDIUMTYPE, Verb::kOpen, Cause::kUnknownMedium, 0, 0x1A, true, 7},
      {EIO, Verb::kWrite, Cause::kDeviceFailure, 0, 0x1F, true, 12},
      // Anything else refuses the request.
      {EINVAL, Verb::kTruncate, Cause::kAccessDenied, 5, 5},
      {ENOMEM, Verb::kOpen, Cause::kAccessDenied, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(VerbName(row.verb)) + " " + SystemWords(row.error));
    EXPECT_EQ(CauseOfErrno(row.error), row.cause);
    DosAnswer answer = DosAnswerOf(Result::Failed(row.verb, row.cause, row.error));
    EXPECT_EQ(answer.error, row.dos);
    EXPECT_EQ(answer.extended, row.extended);
    EXPECT_EQ(answer.device, row.device);
    EXPECT_EQ(answer.deviceCode, row.deviceCode);
  }
}

// A DOS path goes through the real directories, each component found
// whatever its case; a missing file in a directory that is there is
// kNotFound, anything missing on the way there kPathNotFound.
TEST_F(PosixPlatformTest, PathsGoThroughRealDirectories) {
  dir.Write("page1.dat", "abc");
  fs::create_directory(dir / "Sub");
  dir.Write("Sub/Inner.dat", "inner");
  fs::create_symlink("LOOP.DAT", dir / "LOOP.DAT");
  fs::create_symlink("missing", dir / "DANGLING");
  const std::string full = UpperDosPath(dir.path()) + "\\PAGE1.DAT";
  const std::string bareTooLong(NAME_MAX + 1, 'N');
  const std::string pathTooLong = "SUB\\" + std::string(PATH_MAX, 'N');
  struct Row {
    std::string name;
    bool followLink;
    Cause cause;
    int code;
  } rows[] = {
      {full, false, Cause::kNone, 0},
      {"SUB\\INNER.DAT", false, Cause::kNone, 0},
      {"sub/inner.dat", false, Cause::kNone, 0},
      {".\\SUB\\..\\Page1.Dat", false, Cause::kNone, 0},
      {"C:\\" + dir.path().relative_path().string() + "\\sub\\", false, Cause::kNone, 0},
      {"SUB\\NONE.DAT", false, Cause::kNotFound, ENOENT},
      {UpperDosPath(dir.path()) + "\\NONE.DAT", false, Cause::kNotFound, ENOENT},
      {"SUB\\NODIR\\X.DAT", false, Cause::kPathNotFound, ENOENT},
      {UpperDosPath(dir.path()) + "\\NODIR\\X.DAT", false, Cause::kPathNotFound, ENOENT},
      {"SUB\\INNER.DAT\\X", false, Cause::kPathNotFound, ENOTDIR},
      {bareTooLong, false, Cause::kPathNotFound, ENAMETOOLONG},
      {pathTooLong, false, Cause::kPathNotFound, 0},
      {"LOOP.DAT", true, Cause::kPathNotFound, ELOOP},
      {"LOOP.DAT\\X", false, Cause::kPathNotFound, ELOOP},
      {"DANGLING", true, Cause::kNotFound, ENOENT},
      {"DANGLING", false, Cause::kNone, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.substr(0, 80));
    FileStatus status;
    Result result = dos.Status(row.name.c_str(), &status, row.followLink);
    EXPECT_EQ(result.cause, row.cause);
    EXPECT_EQ(result.code, row.code);
  }
  EXPECT_EQ(ReadAll(full.c_str()), "abc");
  EXPECT_EQ(ReadAll("sub\\INNER.DAT"), "inner");
  EXPECT_EQ(OpenCause("SUB\\NODIR\\X.DAT", OpenMode::kRead), Cause::kPathNotFound);

  // New names keep their spelling in the directory found for them.
  EXPECT_EQ(CreateCause("SUB\\New.Dat"), Cause::kNone);
  EXPECT_TRUE(dos.Rename("PAGE1.DAT", "sub/Moved.Dat").ok());
  EXPECT_EQ(dir.Read("Sub/New.Dat"), "");
  EXPECT_EQ(dir.Read("Sub/Moved.Dat"), "abc");
  std::vector<std::string> names;
  EXPECT_TRUE(dos.List("SUB", &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Inner.dat", "Moved.Dat", "New.Dat"}));
  EXPECT_EQ(CreateCause("SUB\\NODIR\\NEW.DAT"), Cause::kPathNotFound);
}

// Nothing is written through a name that is not the file itself: a
// symbolic link, or a file with another hard link (whose other name may be
// outside the directory); neither is replaced by a new file or a rename.
TEST_F(PosixPlatformTest, NothingIsWrittenThroughALinkOrAFileWithAnotherName) {
  TempDir outside;
  outside.Write("TARGET", "outside");
  fs::create_symlink(outside / "TARGET", dir / "LINK.DAT");
  fs::create_symlink(outside / "NEW", dir / "DANGLING.DAT");
  fs::create_hard_link(outside / "TARGET", dir / "HARD.DAT");
  dir.Write("PLAIN.DAT", "plain");
  for (const char* name : {"LINK.DAT", "link.dat", "HARD.DAT", "hard.dat", "DANGLING.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenCause(name, OpenMode::kWrite), Cause::kAccessDenied);
    EXPECT_EQ(CreateCause(name), Cause::kExists);
    EXPECT_EQ(dos.Rename("PLAIN.DAT", name).cause, Cause::kExists);
  }
  // Reading a file of two names reads it.
  EXPECT_EQ(ReadAll("HARD.DAT"), "outside");
  EXPECT_EQ(StatusOf("hard.dat").links, 2u);
  EXPECT_EQ(outside.Read("TARGET"), "outside");
  EXPECT_FALSE(outside.Exists("NEW"));
  // Removing a name removes that name alone.
  EXPECT_TRUE(dos.Remove("HARD.DAT").ok());
  EXPECT_TRUE(dos.Remove("DANGLING.DAT").ok());
  EXPECT_EQ(outside.Read("TARGET"), "outside");
  EXPECT_EQ(dir.Read("PLAIN.DAT"), "plain");
}

// Anything but a regular file is refused at once: a FIFO would make the
// open or the reads wait for another process, a device mean something else
// entirely.
TEST_F(PosixPlatformTest, FifosAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  int ended = InChild([this] {
    struct Row {
      const char* name;
      OpenMode mode;
    } rows[] = {
        {"PIPE.DAT", OpenMode::kRead},      {"pipe.dat", OpenMode::kRead},
        {"/dev/null", OpenMode::kWrite},    {"\\dev\\zero", OpenMode::kRead},
        {"C:\\DEV\\NULL", OpenMode::kRead},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(OpenCause(row.name, row.mode), Cause::kAccessDenied);
    }
    EXPECT_EQ(CreateCause("PIPE.DAT"), Cause::kExists);
  });
  EXPECT_EQ(ended, 0) << "-1: a request waited";
}

// Nobody reads the FIFO: the open for writing must still be refused as a
// file that is no regular file, not answered as a device condition.
// Disabled while Open opens whatever is not a link, a directory or a file
// it may not write before it looks at the type: open(2) of a FIFO nobody
// reads answers ENXIO, which the errno table makes kUnknownUnit.
TEST_F(PosixPlatformTest, AFifoWithoutAReaderIsRefusedForWriting) {
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  int ended =
      InChild([this] { EXPECT_EQ(OpenCause("PIPE.DAT", OpenMode::kWrite), Cause::kAccessDenied); });
  EXPECT_EQ(ended, 0) << "-1: a request waited";
}

// A write that the file system or the file-size limit cuts short stores
// what fits and answers kNoRoom, with the system's code and the bytes
// stored; the next write stores none. `setUp` runs in the child first and
// answers false where the limit cannot be set up.
int CutShortWrite(PosixPlatform& dos, int code, const std::function<bool()>& setUp) {
  return InChild([&] {
    if (!setUp()) _exit(kSkipped);
    int handle = -1;
    ASSERT_TRUE(dos.Create("OUT.DAT", {}, &handle).ok());
    const std::string bytes(20000, 'x');
    uint32_t written = 0;
    Result result = dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    EXPECT_EQ(result.cause, Cause::kNoRoom);
    EXPECT_EQ(result.code, code);
    EXPECT_EQ(result.file, "OUT.DAT");
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());
    FileStatus status;
    EXPECT_TRUE(dos.Status(handle, &status).ok());
    EXPECT_EQ(status.size, written);
    written = 99;
    EXPECT_EQ(dos.Write(handle, "y", 1, &written).cause, Cause::kNoRoom);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(dos.Close(handle).ok());
  });
}

TEST_F(PosixPlatformTest, AWritePastTheFileSizeLimitStoresWhatFits) {
  int ended = CutShortWrite(dos, EFBIG, [] {
    // SIGXFSZ ignored, as the run ignores it: the write fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{10, 10};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(ended, 0);
}

TEST_F(PosixPlatformTest, AWriteToAFullFileSystemStoresWhatFits) {
  int ended = CutShortWrite(dos, ENOSPC, [] {
    // A file system of 8 KiB of its own, seen by this process alone.
    return mkdir("FULL", 0755) == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "FULL", "tmpfs", 0, "size=8k") == 0 && chdir("FULL") == 0;
  });
  if (ended == kSkipped) GTEST_SKIP() << "no file system of our own can be mounted here";
  EXPECT_EQ(ended, 0);
}

// A user who is not root gives a new file the group alone when the owner is
// refused, keeps both when the group is refused too, and gets exactly the
// mode either way. As root, the test runs as nobody in a child.
TEST_F(PosixPlatformTest, CreateGivesWhatAUserWhoIsNotRootMayGive) {
  uid_t user = geteuid();
  gid_t primary = getegid();
  gid_t own = primary;  // a group of ours that is not the primary one, where there is one
  if (user == 0) {
    user = 65534;
    primary = 65534;
    own = 100;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  } else {
    if (primary == 0) GTEST_SKIP() << "in root's group";
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) != count) groups.clear();
    for (gid_t group : groups) {
      if (group == 0) GTEST_SKIP() << "in root's group";
      if (group != primary) own = group;
    }
  }
  const uid_t root = 0;
  const gid_t foreign = 0;  // root's group: not ours
  int ended = InChild([&] {
    if (geteuid() == 0) {
      const gid_t groups[] = {own};
      if (setgroups(1, groups) != 0 || setgid(primary) != 0 || setuid(user) != 0) {
        _exit(kSkipped);
      }
    }
    umask(022);
    struct Row {
      const char* name;
      Ownership ownership;
      uint32_t owner, group;
    } rows[] = {
        {"GROUP.DAT", {.give = true, .owner = root, .group = own, .mode = 0640}, user, own},
        {"NEITHER.DAT",
         {.give = true, .owner = root, .group = foreign, .mode = 0666},
         user,
         primary},
        {"MINE.DAT", {.give = true, .owner = user, .group = own, .mode = 0604}, user, own},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(CreateCause(row.name, row.ownership), Cause::kNone);
      FileStatus status = StatusOf(row.name);
      EXPECT_EQ(status.owner, row.owner);
      EXPECT_EQ(status.group, row.group);
      EXPECT_EQ(status.mode, row.ownership.mode);
    }
  });
  if (ended == kSkipped) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(ended, 0);
}

// Every Result names its verb, the system's code (0 for a refusal by a rule
// of the platform's own) and the file: the name as given, or for a request on
// an open file the name it was opened by.
TEST_F(PosixPlatformTest, EveryResultNamesItsVerbTheSystemsCodeAndTheFile) {
  dir.Write("page1.dat", "abc");
  dir.Write("RO.DAT", "r");
  ASSERT_EQ(chmod("RO.DAT", 0444), 0);
  int reader = -1, writer = -1;
  ASSERT_TRUE(dos.Open("PAGE1.DAT", OpenMode::kRead, &reader).ok());
  ASSERT_TRUE(dos.Create("New.Dat", {}, &writer).ok());
  int other = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  char buffer[8];
  uint32_t count = 0;
  FileStatus status;
  std::vector<std::string> names;
  LockState lock;
  std::string path;
  struct Row {
    const char* what;
    std::function<Result()> call;
    Verb verb;
    Cause cause;
    int code;
    const char* file;
  } rows[] = {
      {"read", [&] { return dos.Read(reader, buffer, sizeof buffer, &count); }, Verb::kRead,
       Cause::kNone, 0, "PAGE1.DAT"},
      {"write to a reader", [&] { return dos.Write(reader, "x", 1, &count); }, Verb::kWrite,
       Cause::kBadHandle, EBADF, "PAGE1.DAT"},
      {"truncate a reader", [&] { return dos.Truncate(reader); }, Verb::kTruncate,
       Cause::kAccessDenied, EINVAL, "PAGE1.DAT"},
      {"write", [&] { return dos.Write(writer, "x", 1, &count); }, Verb::kWrite, Cause::kNone, 0,
       "New.Dat"},
      {"truncate", [&] { return dos.Truncate(writer); }, Verb::kTruncate, Cause::kNone, 0,
       "New.Dat"},
      {"flush", [&] { return dos.Flush(writer); }, Verb::kFlush, Cause::kNone, 0, "New.Dat"},
      {"status of a handle", [&] { return dos.Status(writer, &status); }, Verb::kStatus,
       Cause::kNone, 0, "New.Dat"},
      {"close", [&] { return dos.Close(writer); }, Verb::kClose, Cause::kNone, 0, "New.Dat"},
      {"read no handle", [&] { return dos.Read(9999, buffer, sizeof buffer, &count); }, Verb::kRead,
       Cause::kBadHandle, EBADF, ""},
      {"open", [&] { return dos.Open("NONE.DAT", OpenMode::kRead, &writer); }, Verb::kOpen,
       Cause::kNotFound, ENOENT, "NONE.DAT"},
      {"open ro", [&] { return dos.Open("ro.dat", OpenMode::kWrite, &writer); }, Verb::kOpen,
       Cause::kAccessDenied, 0, "ro.dat"},
      {"open on D:", [&] { return dos.Open("D:X", OpenMode::kRead, &writer); }, Verb::kOpen,
       Cause::kInvalidDrive, 0, "D:X"},
      {"create taken", [&] { return dos.Create("Page1.Dat", {}, &writer); }, Verb::kCreate,
       Cause::kExists, EEXIST, "Page1.Dat"},
      {"create in no dir", [&] { return dos.Create("NODIR\\X", {}, &writer); }, Verb::kCreate,
       Cause::kPathNotFound, ENOENT, "NODIR\\X"},
      {"rename taken", [&] { return dos.Rename("RO.DAT", "NEW.DAT"); }, Verb::kRename,
       Cause::kExists, EEXIST, "NEW.DAT"},
      {"rename missing", [&] { return dos.Rename("NONE.DAT", "X"); }, Verb::kRename,
       Cause::kNotFound, ENOENT, "NONE.DAT"},
      {"rename into no dir", [&] { return dos.Rename("RO.DAT", "NODIR\\X"); }, Verb::kRename,
       Cause::kPathNotFound, ENOENT, "NODIR\\X"},
      {"remove ro", [&] { return dos.Remove("RO.DAT"); }, Verb::kRemove, Cause::kAccessDenied, 0,
       "RO.DAT"},
      {"remove missing", [&] { return dos.Remove("none.dat"); }, Verb::kRemove, Cause::kNotFound,
       ENOENT, "none.dat"},
      {"status", [&] { return dos.Status("PAGE1.DAT", &status); }, Verb::kStatus, Cause::kNone, 0,
       "PAGE1.DAT"},
      {"list a file", [&] { return dos.List("RO.DAT", &names); }, Verb::kList, Cause::kPathNotFound,
       ENOTDIR, "RO.DAT"},
      {"list no dir", [&] { return dos.List("NODIR", &names); }, Verb::kList, Cause::kPathNotFound,
       ENOENT, "NODIR"},
      {"sync no dir", [&] { return dos.SyncDirectory("NODIR\\X"); }, Verb::kSyncDirectory,
       Cause::kPathNotFound, ENOENT, "NODIR\\X"},
      {"lock held elsewhere",
       [&] {
         EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
         Result result = dos.Lock("PAGE1.DAT", &lock);
         flock(other, LOCK_UN);
         return result;
       },
       Verb::kLock, Cause::kLocked, EWOULDBLOCK, "PAGE1.DAT"},
      {"current directory of D:", [&] { return dos.CurrentDirectory('D', &path); },
       Verb::kCurrentDirectory, Cause::kInvalidDrive, 0, ""},
      {"close the reader", [&] { return dos.Close(reader); }, Verb::kClose, Cause::kNone, 0,
       "PAGE1.DAT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result result = row.call();
    EXPECT_EQ(result.verb, row.verb);
    EXPECT_EQ(result.cause, row.cause);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(result.file, row.file);
  }
  close(other);
}

TEST_F(PosixPlatformTest, CurrentDirectoryAtTheRootIsTheDrivesRoot) {
  ScopedCurrentDirectory root("/");
  std::string path;
  EXPECT_TRUE(dos.CurrentDirectory(0, &path).ok());
  EXPECT_EQ(path, "C:\\");
}

}  // namespace
}  // namespace platform
