// FileLineCount and TrimBlanks allocate nothing: a counting global operator
// new sees no allocation while they run (on the real platform, which
// resolves names in fixed buffers). The platform and the routines are made
// before the count starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace {

bool gCounting = false;
size_t gAllocations = 0;

}  // namespace

void* operator new(size_t size) {
  if (gCounting) ++gAllocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}

namespace fileutil {
namespace {

TEST(NoAllocationTest, LineCountAndTrimmingAllocateNothing) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory cwd(dir.path());
  // Made in the directory, so its listing is of this one.
  platform::PosixPlatform posix;
  FileRoutines files(posix);
  dir.Write("page1.dat", std::string(10000, 'x') + "\r\n");
  std::string buffer(4096, ' ');
  std::string text = "  12  ";
  std::string shortBuffer(100, ' ');

  gAllocations = 0;
  gCounting = true;
  int32_t lines = files.FileLineCount("PAGE1.DAT", buffer);         // found in another case
  int32_t missing = files.FileLineCount("NONE.DAT", buffer);        // failure path
  int32_t refused = files.FileLineCount("PAGE1.DAT", shortBuffer);  // buffer too short
  std::string_view trimmed = TrimBlanks(text);
  gCounting = false;

  EXPECT_EQ(lines, 1);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(trimmed, "12");
  EXPECT_EQ(gAllocations, 0u);
}

}  // namespace
}  // namespace fileutil
