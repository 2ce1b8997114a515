// Case-variant lookups of names in the current directory while other
// processes change it: the platform keeps the directory's listing between
// requests, and what it answers must still be what a fresh look at the
// directory would give. Every case runs with the listing kept through
// inotify and with the scan-every-time fallback.
#include "platform/name_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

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

class NameCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { dos.SetNameCacheWatching(GetParam()); }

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

  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform dos;
};

TEST_P(NameCacheTest, SeesVariantsThatAnotherProcessCreatesRenamesAndRemoves) {
  dir.Write("OTHER.TXT", "o");
  // The first lookups read the directory.
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  int handle = -1;
  EXPECT_EQ(dos.Open("PAGE1.DAT", Access::kRead, &handle), kFileNotFound);

  InAnotherProcess([] { MakeFile("page1.dat", "created"); });
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kNoError);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "created");
  uint8_t attributes = 0;
  EXPECT_EQ(dos.GetAttributes("Page1.Dat", &attributes), kNoError);
  // Taken in another case: neither a new file nor a rename may use the name.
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
  EXPECT_EQ(dos.Open("page2.dat", Access::kRead, &handle), kFileNotFound);
  // A new file gets the spelling given, now that no variant is left.
  ASSERT_EQ(dos.CreateNew("PAGE2.DAT", 0666, &handle), kNoError);
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_TRUE(dir.Exists("PAGE2.DAT"));
}

// A child process that looks names up reads its own events, not this
// process's: that of every platform alive at the fork (and none of a
// platform already gone).
TEST_P(NameCacheTest, AForkedChildLeavesTheEventsToItsParent) {
  PosixPlatform second;
  second.SetNameCacheWatching(GetParam());
  {
    PosixPlatform gone;
    EXPECT_EQ(gone.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  }
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(second.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  InAnotherProcess([this, &second] {
    MakeFile("page1.dat", "child");
    if (dos.FindFirst("PAGE1.DAT", kFileMask) != kNoError) _exit(1);
    if (second.FindFirst("PAGE1.DAT", kFileMask) != kNoError) _exit(1);
  });
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "child");
  EXPECT_EQ(second.FindFirst("PAGE1.DAT", kFileMask), kNoError);
}

// With several case variants and no exact spelling, the first in the
// directory's own order is the entry, however the listing learnt of them.
TEST_P(NameCacheTest, SeveralVariantsAreTakenInDirectoryOrder) {
  EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
  InAnotherProcess([] {
    MakeFile("page1.dat", "lower");
    MakeFile("Page1.Dat", "mixed");
    MakeFile("pAGE1.dAT", "inverse");
  });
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
  EXPECT_EQ(ReadAll("PAGE1.DAT"), dir.Read(first));
  // The exact spelling still wins over every variant.
  EXPECT_EQ(ReadAll("Page1.Dat"), "mixed");
}

// More changes between two lookups than the kernel queues: the events are
// lost (or too many to apply one by one) and the directory is read again.
TEST_P(NameCacheTest, ABurstOfChangesMakesTheDirectoryBeReadAgain) {
  int limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 65536) GTEST_SKIP() << "event queue limit " << limit;
  EXPECT_EQ(dos.FindFirst("LAST.DAT", kFileMask), kFileNotFound);
  InAnotherProcess([limit] {
    for (int i = 0; i <= limit; ++i) {
      std::string name = "f" + std::to_string(i);
      int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || close(fd) != 0) _exit(1);
    }
    MakeFile("last.dat", "x");
  });
  EXPECT_EQ(dos.FindFirst("LAST.DAT", kFileMask), kNoError);
  EXPECT_EQ(dos.FindFirst("F0", kFileMask), kNoError);
}

// A listing is of the directory that was current: another one's names are
// neither found nor hidden after a change of directory.
TEST_P(NameCacheTest, AChangeOfDirectoryForgetsTheListing) {
  dir.Write("page1.dat", "outer");
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "outer");
  TempDir other;
  other.Write("page2.dat", "inner");
  {
    ScopedCurrentDirectory inOther(other.path(), &dos);
    EXPECT_EQ(dos.FindFirst("PAGE1.DAT", kFileMask), kFileNotFound);
    EXPECT_EQ(ReadAll("PAGE2.DAT"), "inner");
  }
  EXPECT_EQ(dos.FindFirst("PAGE2.DAT", kFileMask), kFileNotFound);
  EXPECT_EQ(ReadAll("PAGE1.DAT"), "outer");
}

INSTANTIATE_TEST_SUITE_P(WatchedAndScanned, NameCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Watched" : "ScannedEveryTime";
                         });

}  // namespace
}  // namespace platform
