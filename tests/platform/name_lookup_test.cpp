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

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

constexpr uint8_t kFileMask = 0x27;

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
    if (dos.Open(name, Access::kRead, &handle) != kNoError) return "(not found)";
    std::string bytes;
    char buffer[64];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got) == kNoError && got > 0) {
      bytes.append(buffer, got);
    }
    dos.Close(handle);
    return bytes;
  }

  void Lock() {
    bool locked = false;
    ASSERT_EQ(dos.LockDirectory(".", &locked), kNoError);
    ASSERT_TRUE(locked);
  }

  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform dos;
};

TEST_F(NameLookupTest, WithoutTheLockSeesWhatAnotherProcessCreatesRenamesAndRemoves) {
  dir.Write("OTHER.TXT", "o");
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);

  InAnotherProcess([] { MakeFile("page1.dat", "created"); });
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kNoError);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "created");
  uint8_t attributes = 0;
  EXPECT_EQ(dos.GetAttributes("Page1.Dat", &attributes), kNoError);
  // Taken in another case: neither a new file nor a rename may use the name.
  int handle = -1;
  EXPECT_EQ(dos.CreateNew("PAGE1.DAT", 0666, &handle), kAccessDenied);
  EXPECT_EQ(dos.Rename("OTHER.TXT", "PAGE1.DAT"), kAccessDenied);

  InAnotherProcess([] {
    if (rename("page1.dat", "page2.dat") != 0) _exit(1);
  });
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(ReadAll("PAGE2.DAT"), "created");
  EXPECT_EQ(dos.Rename("OTHER.TXT", "PAGE1.DAT"), kNoError);
  EXPECT_TRUE(dir.Exists("PAGE1.DAT"));

  InAnotherProcess([] {
    if (unlink("page2.dat") != 0) _exit(1);
  });
  EXPECT_EQ(dos.FindFirst("PAGE2.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(dos.Delete("PAGE2.DAT"), kFileNotFound);
  ASSERT_EQ(dos.CreateNew("PAGE2.DAT", 0666, &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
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
  ASSERT_EQ(dos.ListNames("", &names), kNoError);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "one");

  int handle = -1;
  ASSERT_EQ(dos.Rename("PAGE1.DAT", "page1.bak"), kNoError);  // the variant's own spelling goes
  EXPECT_TRUE(dir.Exists("page1.bak"));
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(ReadAll("PAGE1.BAK"), "one");
  // The name is free now, in every case.
  ASSERT_EQ(dos.CreateNew("PAGE1.DAT", 0666, &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_EQ(dos.CreateNew("page1.dat", 0666, &handle), kAccessDenied);
  EXPECT_EQ(dos.Rename("NOTES.TXT", "Page1.Dat"), kAccessDenied);

  ASSERT_EQ(dos.Delete("PAGE1.BAK"), kNoError);  // page1.bak goes
  EXPECT_FALSE(dir.Exists("page1.bak"));
  EXPECT_EQ(dos.FindFirst("PAGE1.BAK", kFileMask), kFileNotFound);
  ASSERT_EQ(dos.Rename("NOTES.TXT", "Page1.Bak"), kNoError);
  EXPECT_EQ(ReadAll("PAGE1.BAK"), "n");
  EXPECT_EQ(dos.FindFirst("NOTES.TXT", kFileMask), kFileNotFound);
  ASSERT_EQ(dos.Delete("page1.BAK"), kNoError);
  EXPECT_FALSE(dir.Exists("Page1.Bak"));
  ASSERT_EQ(dos.Create("notes.TXT", &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_EQ(dos.FindFirst("NOTES.TXT", kFileMask), kNoError);

  // Given the lock back, lookups read the directory again: another
  // process's changes are seen.
  dos.UnlockDirectory();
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
    EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
    EXPECT_EQ(ReadAll("PAGE2.DAT"), "inner");
  }
  EXPECT_EQ(dos.FindFirst("PAGE2.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "outer");
}

}  // namespace
}  // namespace platform
