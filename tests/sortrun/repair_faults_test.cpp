// A failure at any file request of the repair leaves the page backup as it
// was and nothing else behind; a repair that succeeds leaves its completed
// copy beside the backup.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/fault_injector.h"
#include "platform/platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_journal.h"
#include "sortrun/page_repair.h"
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

  // Repairs PAGE1.BAK through `injector`, under a journal begun as the load
  // begins it; answers the ending's code, 0 when the repair returned, and
  // the completed copy in `*repaired` (the copy and the journal are then
  // removed).
  uint16_t RepairThrough(platform::FaultInjector& injector, std::string* repaired = nullptr) {
    dir_.Write("PAGE1.BAK", original_);
    sortrun::RunJournal journal;
    journal.BeginLoad({}, {"PAGE1.BAK"});
    platform::InstallPlatform(&injector);
    uint16_t code = 0;
    try {
      sortrun::RepairPageFile("PAGE1.BAK", "PAGESORT.R01", journal);
    } catch (const runtime::ProgramEnded& ended) {
      code = ended.code;
    }
    textio::CloseAllChannels();
    platform::InstallPlatform(nullptr);
    if (code == 0) {
      if (repaired != nullptr) *repaired = dir_.Read("PAGESORT.R01");
      std::filesystem::remove(dir_ / "PAGESORT.R01");
      journal.Remove();
    }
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
  std::string repaired;
  ASSERT_EQ(RepairThrough(counter, &repaired), 0);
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
      std::string copy;
      uint16_t code = RepairThrough(injector, &copy);
      std::map<std::string, std::string> files = dir_.Snapshot();
      ASSERT_EQ(files.size(), 1u) << "left behind: " << files.rbegin()->first;
      EXPECT_EQ(files["PAGE1.BAK"], original_) << "ending " << code;
      if (code == 0) {
        EXPECT_EQ(copy, repaired);
      }
    }
  }
}

// A write refused part way must not be taken for success: the repair ends
// with "Disk full" and the backup keeps its bytes.
TEST_F(RepairFaultsTest, ShortWriteEndsWithDiskFull) {
  // The first write of the completed copy, from a run's log.
  platform::FaultInjector counter(platform::PosixPlatformInstance());
  ASSERT_EQ(RepairThrough(counter), 0);
  uint32_t copyWrite = 0;
  int copyHandle = -1;
  for (const platform::CallRecord& call : counter.Log()) {
    if (call.kind == platform::CallKind::kCreateNew && call.name == "PAGESORT.R01") {
      copyHandle = call.handle;
    }
    if (call.kind == platform::CallKind::kWrite && call.handle == copyHandle && copyWrite == 0) {
      copyWrite = call.number;
    }
  }
  ASSERT_GT(copyWrite, 0u);
  platform::FaultInjector injector(platform::PosixPlatformInstance());
  injector.FailCall(copyWrite, platform::Fault::ShortWrite(0));
  EXPECT_EQ(RepairThrough(injector), 61);
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"PAGE1.BAK", original_}}));
}

}  // namespace
