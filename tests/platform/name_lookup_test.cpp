// Case-variant lookups of names in the current directory. Without the lock
// of the directory every lookup reads it, so changes that other processes
// make are seen at once; while the platform holds the lock (a run is under
// way) it keeps the names it read and follows its own changes, and what it
// answers must still be what a fresh look at the directory would give.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "result_printers.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

// Runs `change` in a child process and waits for it to end.
void InAnotherProcess(const std::function<void()>& change) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    change();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void MakeFile(const char* name, const char* bytes) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes, strlen(bytes)) < 0 || close(fd) != 0) _exit(1);
}

class NameLookupTest : public ::testing::Test {
 protected:
  std::string ReadAll(const char* name) {
    int handle = -1;
    if (!dos.Open(name, OpenMode::kRead, &handle).ok()) return "(not found)";
    std::string bytes;
    char buffer[64];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got).ok() && got > 0) {
      bytes.append(buffer, got);
    }
    dos.Close(handle);
    return bytes;
  }

  // How a lookup of `name` in the current directory ends.
  Cause Found(const char* name) {
    FileStatus status;
    return dos.Status(name, &status).cause;
  }

  Cause CreateNew(const char* name) {
    int handle = -1;
    Result result = dos.Create(name, {.mode = 0666}, &handle);
    if (result.ok()) {
      EXPECT_TRUE(dos.Close(handle).ok());
    }
    return result.cause;
  }

  void Lock() {
    LockState state = LockState::kNoLocks;
    ASSERT_TRUE(dos.Lock(".", &state).ok());
    ASSERT_EQ(state, LockState::kHeld);
  }

  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform dos;
};

TEST_F(NameLookupTest, WithoutTheLockSeesWhatAnotherProcessCreatesRenamesAndRemoves) {
  dir.Write("OTHER.TXT", "o");
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNotFound);

  InAnotherProcess([] { MakeFile("page1.dat", "created"); });
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNone);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "created");
  EXPECT_EQ(Found("Page1.Dat"), Cause::kNone);
  // Taken in another case: neither a new file nor a rename may use the name.
  EXPECT_EQ(CreateNew("PAGE1.DAT"), Cause::kExists);
  EXPECT_EQ(dos.Rename("OTHER.TXT", "PAGE1.DAT").cause, Cause::kExists);

  InAnotherProcess([] {
    if (rename("page1.dat", "page2.dat") != 0) _exit(1);
  });
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNotFound);
  EXPECT_EQ(ReadAll("PAGE2.DAT"), "created");
  EXPECT_EQ(dos.Rename("OTHER.TXT", "PAGE1.DAT").cause, Cause::kNone);
  EXPECT_TRUE(dir.Exists("PAGE1.DAT"));

  InAnotherProcess([] {
    if (unlink("page2.dat") != 0) _exit(1);
  });
  EXPECT_EQ(Found("PAGE2.DAT"), Cause::kNotFound);
  EXPECT_EQ(dos.Remove("PAGE2.DAT").cause, Cause::kNotFound);
  ASSERT_EQ(CreateNew("PAGE2.DAT"), Cause::kNone);
  EXPECT_TRUE(dir.Exists("PAGE2.DAT"));
}

// While the lock is held, the names are read once and follow the platform's
// own creations, renames and deletions: every answer is the
// one a fresh look at the directory gives.
TEST_F(NameLookupTest, WithTheLockTheNamesFollowThePlatformsOwnChanges) {
  dir.Write("page1.dat", "one");
  dir.Write("notes.txt", "n");
  Lock();
  std::vector<std::string> names;
  ASSERT_TRUE(dos.List("", &names).ok());
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "one");

  ASSERT_EQ(dos.Rename("PAGE1.DAT", "page1.bak").cause,
            Cause::kNone);  // the variant's own spelling goes
  EXPECT_TRUE(dir.Exists("page1.bak"));
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNotFound);
  EXPECT_EQ(ReadAll("PAGE1.BAK"), "one");
  // The name is free now, in every case.
  ASSERT_EQ(CreateNew("PAGE1.DAT"), Cause::kNone);
  EXPECT_EQ(CreateNew("page1.dat"), Cause::kExists);
  EXPECT_EQ(dos.Rename("NOTES.TXT", "Page1.Dat").cause, Cause::kExists);

  ASSERT_EQ(dos.Remove("PAGE1.BAK").cause, Cause::kNone);  // page1.bak goes
  EXPECT_FALSE(dir.Exists("page1.bak"));
  EXPECT_EQ(Found("PAGE1.BAK"), Cause::kNotFound);
  ASSERT_EQ(dos.Rename("NOTES.TXT", "Page1.Bak").cause, Cause::kNone);
  EXPECT_EQ(ReadAll("PAGE1.BAK"), "n");
  EXPECT_EQ(Found("NOTES.TXT"), Cause::kNotFound);
  ASSERT_EQ(dos.Remove("page1.BAK").cause, Cause::kNone);
  EXPECT_FALSE(dir.Exists("Page1.Bak"));
  ASSERT_EQ(CreateNew("notes.TXT"), Cause::kNone);
  EXPECT_EQ(Found("NOTES.TXT"), Cause::kNone);

  // Given the lock back, lookups read the directory again: another
  // process's changes are seen.
  dos.Unlock();
  InAnotherProcess([] { MakeFile("page9.dat", "nine"); });
  EXPECT_EQ(ReadAll("PAGE9.DAT"), "nine");
}

// While the lock is held, a change made through a name with a directory
// part (".\\NAME", the full DOS name) is a change of the current directory
// all the same: a name it takes is found and taken, a name it frees is free.
// Holding the lock of another directory keeps nothing.
TEST_F(NameLookupTest, WithTheLockChangesThroughAPathAreFollowedToo) {
  dir.Write("page1.dat", "one");
  fs::create_directory(dir / "SUB");
  std::string full = "C:" + dir.path().string();
  for (char& c : full)
    c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Lock();
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNone);  // the names are read and kept from here on

  ASSERT_TRUE(dos.Rename(".\\PAGE1.DAT", (full + "\\Page2.Dat").c_str()).ok());
  EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNotFound);
  EXPECT_EQ(ReadAll("PAGE2.DAT"), "one");
  EXPECT_EQ(CreateNew("PAGE1.DAT"), Cause::kNone);
  EXPECT_EQ(CreateNew("page2.dat"), Cause::kExists);

  ASSERT_EQ(CreateNew(".\\Page3.Dat"), Cause::kNone);
  EXPECT_EQ(Found("PAGE3.DAT"), Cause::kNone);
  EXPECT_EQ(CreateNew("page3.dat"), Cause::kExists);
  EXPECT_EQ(dos.Rename("PAGE1.DAT", "PAGE3.DAT").cause, Cause::kExists);

  ASSERT_TRUE(dos.Remove((full + "\\PAGE2.DAT").c_str()).ok());
  EXPECT_EQ(Found("PAGE2.DAT"), Cause::kNotFound);
  EXPECT_EQ(CreateNew("page2.dat"), Cause::kNone);
  dos.Unlock();

  LockState state;
  ASSERT_TRUE(dos.Lock("SUB\\ANY", &state).ok());
  EXPECT_EQ(Found("PAGE9.DAT"), Cause::kNotFound);
  InAnotherProcess([] { MakeFile("page9.dat", "nine"); });
  EXPECT_EQ(ReadAll("PAGE9.DAT"), "nine");
}

// With several case variants and no exact spelling, the first in the
// directory's own order is the entry, with or without the lock.
TEST_F(NameLookupTest, SeveralVariantsAreTakenInDirectoryOrder) {
  dir.Write("page1.dat", "lower");
  dir.Write("Page1.Dat", "mixed");
  dir.Write("pAGE1.dAT", "inverse");
  std::string first;
  DIR* listing = opendir(".");
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      first = name;
      break;
    }
  }
  closedir(listing);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "with the lock" : "without the lock");
    if (locked) Lock();
    EXPECT_EQ(ReadAll("PAGE1.DAT"), dir.Read(first));
    // The exact spelling still wins over every variant.
    EXPECT_EQ(ReadAll("Page1.Dat"), "mixed");
  }
}

// Without the lock nothing is kept: after a change of directory another
// directory's names are neither found nor hidden.
TEST_F(NameLookupTest, AChangeOfDirectoryIsSeenAtOnce) {
  dir.Write("page1.dat", "outer");
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "outer");
  TempDir other;
  other.Write("page2.dat", "inner");
  {
    ScopedCurrentDirectory inOther(other.path());
    EXPECT_EQ(Found("PAGE1.DAT"), Cause::kNotFound);
    EXPECT_EQ(ReadAll("PAGE2.DAT"), "inner");
  }
  EXPECT_EQ(Found("PAGE2.DAT"), Cause::kNotFound);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "outer");
}

}  // namespace
}  // namespace platform
