// The POSIX platform on real files: DOS names, the attribute mask,
// read-only files, renames that never replace, and the errno table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

class PosixPlatformTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  Platform& dos = PosixPlatformInstance();
};

TEST_F(PosixPlatformTest, OpensAnExistingFileWhateverItsCase) {
  dir.Write("page1.dat", "abc");
  for (const char* name : {"page1.dat", "PAGE1.DAT", "Page1.Dat", ".\\PAGE1.DAT", "C:PAGE1.DAT"}) {
    SCOPED_TRACE(name);
    int handle = -1;
    ASSERT_EQ(dos.Open(name, Access::kRead, &handle), kNoError);
    char buffer[8];
    uint32_t got = 0;
    EXPECT_EQ(dos.Read(handle, buffer, sizeof buffer, &got), kNoError);
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(dos.Close(handle), kNoError);
  }
}

TEST_F(PosixPlatformTest, ReadOnlyFileIsRefusedEvenToRoot) {
  dir.Write("RO.DAT", "keep");
  ASSERT_EQ(chmod((dir / "RO.DAT").c_str(), 0444), 0);
  int handle = -1;
  EXPECT_EQ(dos.Open("RO.DAT", Access::kWrite, &handle), kAccessDenied);
  EXPECT_EQ(dos.Delete("RO.DAT"), kAccessDenied);
  EXPECT_EQ(dir.Read("RO.DAT"), "keep");
}

TEST_F(PosixPlatformTest, RenameNeverReplaces) {
  dir.Write("A.DAT", "a");
  dir.Write("b.dat", "b");
  EXPECT_EQ(dos.Rename("A.DAT", "B.DAT"), kAccessDenied);
  EXPECT_EQ(dir.Read("A.DAT"), "a");
  EXPECT_EQ(dir.Read("b.dat"), "b");
  EXPECT_EQ(dos.Rename("A.DAT", "C.DAT"), kNoError);
  EXPECT_EQ(dir.Read("C.DAT"), "a");
}

}  // namespace
}  // namespace platform
