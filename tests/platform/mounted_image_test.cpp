// The test fixture of real FAT and NTFS mounts: what is written there is in
// the image when it is mounted again, a crashed driver's image mounts again,
// and nothing is left mounted or on disk when the fixture goes, however busy
// the mount was.
#include "support/mounted_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileSystem;
using testsupport::MountedImage;

// Searches this process's own mount table for the path with a space on each side, so that only a
// whole field matches: "/tmp/a" is not found in a line that holds "/tmp/ab". The kernel writes a
// space inside a path as \040, so a path with spaces would not be found. If the table can't be
// opened, the loop never runs and the answer is false.
bool InMountTable(const fs::path& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(" " + path.string() + " ") != std::string::npos) return true;
  }
  return false;
}

class MountedImageTest : public testing::TestWithParam<FileSystem> {};

TEST_P(MountedImageTest, WhatIsWrittenIsThereWhenMountedAgain) {
  MountedImage image(GetParam());
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();
  ASSERT_TRUE(InMountTable(image.path()));
  fs::create_directory(image / "MENU");
  testsupport::WriteFileBytes(image / "MENU" / "PAGE1.DAT", "Main menu\r\n");
  // A different process id after the remount shows that the bytes are read back through a new
  // driver, not from the memory of the first.
  const pid_t firstDriver = image.driver();

  image.Remount();
  EXPECT_NE(image.driver(), firstDriver);
  EXPECT_TRUE(InMountTable(image.path()));
  EXPECT_EQ(testsupport::ReadFileBytes(image / "MENU" / "PAGE1.DAT"), "Main menu\r\n");
}

TEST_P(MountedImageTest, ImageOfAKilledDriverMountsAgain) {
  MountedImage image(GetParam());
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();
  testsupport::WriteFileBytes(image / "KEPT.DAT", "kept\r\n");
  // An ordinary remount first gets KEPT.DAT into the image, so the kill below tests mounting again
  // and not the fate of unsaved writes.
  image.Remount();

  image.Remount(MountedImage::Stop::kKillDriver);
  EXPECT_EQ(testsupport::ReadFileBytes(image / "KEPT.DAT"), "kept\r\n");
  // A write shows that the image came back writable, not just readable.
  testsupport::WriteFileBytes(image / "NEW.DAT", "new\r\n");
  EXPECT_EQ(testsupport::ReadFileBytes(image / "NEW.DAT"), "new\r\n");
}

TEST_P(MountedImageTest, BusyMountIsNotRemountedAndGoesWithTheFixture) {
  // Declared outside the block because they are compared after the fixture's destructor has run.
  fs::path base, mountPoint;
  pid_t driver = -1;
  int held = -1;
  {
    MountedImage image(GetParam());
    if (!image.mounted()) GTEST_SKIP() << image.unavailable();
    base = image.path().parent_path();
    mountPoint = image.path();
    driver = image.driver();
    testsupport::WriteFileBytes(image / "OPEN.DAT", "open\r\n");
    // The open descriptor keeps the mount busy, both for the remount below and for the destructor
    // at the end of the block.
    held = open((image / "OPEN.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    // A refused remount must leave the old driver running and the files readable.
    EXPECT_THROW(image.Remount(), std::runtime_error);
    EXPECT_EQ(image.driver(), driver);
    EXPECT_EQ(testsupport::ReadFileBytes(image / "OPEN.DAT"), "open\r\n");
  }
  EXPECT_FALSE(InMountTable(mountPoint));
  // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
  // not waited for still counts as existing, so ESRCH also needs the driver to have been reaped.
  EXPECT_EQ(kill(driver, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the driver is still running";
  EXPECT_FALSE(fs::exists(base));
  // Closed only now, since closing it earlier would have ended the busy state under test.
  close(held);
}

TEST_P(MountedImageTest, CheckFindsNothingWrongWithPlainWritesAndIsMountedAgain) {
  MountedImage image(GetParam());
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();
  fs::create_directory(image / "MENU");
  testsupport::WriteFileBytes(image / "MENU" / "PAGE1.DAT", std::string(5000, 'x'));
  fs::rename(image / "MENU" / "PAGE1.DAT", image / "MENU" / "PAGE1.BAK");
  const pid_t firstDriver = image.driver();

  // An empty report means that nothing was found.
  EXPECT_EQ(image.Check(), "");
  EXPECT_NE(image.driver(), firstDriver);
  EXPECT_EQ(testsupport::ReadFileBytes(image / "MENU" / "PAGE1.BAK"), std::string(5000, 'x'));
}

// fusefat frees the clusters of a file emptied by O_TRUNC and then writes
// into them again without taking them back: the checker must see that.
TEST(MountedImageCheckTest, FindsTheDamageOfAWriteAfterTruncateOnFat) {
  MountedImage image(FileSystem::kFat);
  if (!image.mounted()) GTEST_SKIP() << image.unavailable();
  testsupport::WriteFileBytes(image / "PAGE1.DAT", std::string(700, 'a'));
  // Writing the same name again empties the existing file first, which sets off the damage.
  testsupport::WriteFileBytes(image / "PAGE1.DAT", std::string(700, 'b'));

  const std::string report = image.Check();
  EXPECT_NE(report.find("fsck.fat -n ended with status 1"), std::string::npos) << report;
  EXPECT_NE(report.find("PAGE1.DAT"), std::string::npos) << report;
}

// The suffixes must differ, as a third file system would also be named "Ntfs" here and googletest
// rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(FileSystems, MountedImageTest,
                         testing::Values(FileSystem::kFat, FileSystem::kNtfs),
                         [](const testing::TestParamInfo<FileSystem>& tested) {
                           return tested.param == FileSystem::kFat ? "Fat" : "Ntfs";
                         });

}  // namespace
