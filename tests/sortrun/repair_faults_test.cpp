// A failure at any file request of the repair leaves the page backup either
// as it was or completely repaired, and no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/fault_injector.h"
#include "platform/platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/fatal_error.h"
#include "sortrun/sort_run.h"
#include "support/temp_dir.h"
#include "textio/line_files.h"

namespace {

std::string LongEntry(char fill) {
  std::string field(60, fill);
  return "\"" + field + "\",\"C:\",\"" + field + "\",\"" + field + "\",\"P\",1,\"x\"\r\n";
}

class RepairFaultsTest : public ::testing::Test {
 protected:
  RepairFaultsTest() : cwd_(dir_.path()) {
    runtime::SetChannelCloser(textio::CloseAllChannels);
    platform::SetDeviceErrorHook(runtime::FatalDeviceErrorHandler);
  }
  ~RepairFaultsTest() override {
    textio::CloseAllChannels();
    platform::InstallPlatform(nullptr);
    platform::SetDeviceErrorHook(nullptr);
    runtime::SetChannelCloser(nullptr);
  }

  // Repairs PAGE1.BAK through `injector`; answers the ending's code, 0 when
  // the repair returned.
  uint16_t RepairThrough(platform::FaultInjector& injector) {
    dir_.Write("PAGE1.BAK", original_);
    platform::InstallPlatform(&injector);
    uint16_t code = 0;
    try {
      sortrun::RepairPageFile("PAGE1.BAK");
    } catch (const runtime::ProgramEnded& ended) {
      code = ended.code;
    }
    textio::CloseAllChannels();
    platform::InstallPlatform(nullptr);
    return code;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory cwd_;
  runtime::ScopedEndingTrap trap_;
  // Long enough that reading and writing each take several blocks.
  const std::string original_ = "\"Title\"\r\n" + LongEntry('a') + LongEntry('b') + LongEntry('c');
};

TEST_F(RepairFaultsTest, EveryFailedRequestLeavesBackupWholeOrRepaired) {
  platform::FaultInjector counter(platform::PosixPlatformInstance());
  ASSERT_EQ(RepairThrough(counter), 0);
  const std::string repaired = dir_.Read("PAGE1.BAK");
  ASSERT_NE(repaired, original_);
  ASSERT_GE(counter.CountOf(platform::CallKind::kWrite), 3u);
  const uint32_t calls = counter.CallCount();

  struct FaultCase {
    const char* what;
    platform::Fault fault;
  };
  const FaultCase faults[] = {
      {"EIO", platform::Fault::Errno(EIO)},
      {"EACCES", platform::Fault::Errno(EACCES)},
      {"ENOSPC", platform::Fault::Errno(ENOSPC)},
      {"short write", platform::Fault::ShortWrite(7)},
  };
  for (const FaultCase& f : faults) {
    for (uint32_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(f.what) + " at call " + std::to_string(n) + ": " +
                   platform::CallKindName(counter.Log()[n - 1].kind));
      platform::FaultInjector injector(platform::PosixPlatformInstance());
      injector.FailCall(n, f.fault);
      uint16_t code = RepairThrough(injector);
      std::map<std::string, std::string> files = dir_.Snapshot();
      ASSERT_EQ(files.size(), 1u) << "left behind: " << files.rbegin()->first;
      if (code == 0) {
        EXPECT_EQ(files["PAGE1.BAK"], repaired);
      } else {
        EXPECT_EQ(files["PAGE1.BAK"], original_) << "ending " << code;
      }
    }
  }
}

// A write refused part way must not be taken for success: the repair ends
// with "Disk full" and the backup keeps its bytes.
TEST_F(RepairFaultsTest, ShortWriteEndsWithDiskFull) {
  platform::FaultInjector injector(platform::PosixPlatformInstance());
  injector.FailNthOf(platform::CallKind::kWrite, 2, platform::Fault::ShortWrite(0));
  EXPECT_EQ(RepairThrough(injector), 61);
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"PAGE1.BAK", original_}}));
}

}  // namespace
