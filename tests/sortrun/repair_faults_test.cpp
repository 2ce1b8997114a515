// A failure at any file request of the repair leaves the page backup as it
// was and nothing else behind; a repair that succeeds leaves its completed
// copy beside the backup.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/fault_injector.h"
#include "platform/posix_platform.h"
#include "runtime/ending_for_tests.h"
#include "sortrun/page_repair.h"
#include "sortrun/run_journal.h"
#include "support/run_objects.h"
#include "support/temp_dir.h"

namespace {

std::string LongEntry(char fill) {
  std::string field(60, fill);
  return "\"" + field + "\",\"C:\",\"" + field + "\",\"" + field + "\",\"P\",1,\"x\"\r\n";
}

class RepairFaultsTest : public ::testing::Test {
 protected:
  RepairFaultsTest() : cwd_(dir_.path()) {}

  // Repairs PAGE1.BAK through `injector`, under a journal begun as the load
  // begins it; answers the ending's code, 0 when the repair returned, and
  // the completed copy in `*repaired` (the copy and the journal are then
  // removed). The journal is begun through the injector too, so that the
  // repair's own requests (its journal record among them) are those after
  // firstCall_: `failCall`, when not 0, is the repair's request that gets
  // `fault`, and repairCalls_ is how many requests the repair made.
  uint16_t RepairThrough(platform::FaultInjector& injector, std::string* repaired = nullptr,
                         uint32_t failCall = 0, platform::Fault fault = {}) {
    dir_.Write("PAGE1.BAK", original_);
    testsupport::TrappedRun r(injector);
    sortrun::RunJournal journal(r.run);
    journal.BeginLoad({}, {"PAGE1.BAK"});
    firstCall_ = injector.CallCount();
    if (failCall != 0) injector.FailCall(firstCall_ + failCall, fault);
    uint16_t code = 0;
    try {
      sortrun::RepairPageFile(r.run, "PAGE1.BAK", "PAGESORT.R01", journal);
    } catch (const runtime::ProgramEnded& ended) {
      code = ended.code;
    }
    repairCalls_ = injector.CallCount() - firstCall_;
    r.channels.CloseAllChannels();
    injector.ClearFaults();
    if (code == 0) {
      if (repaired != nullptr) *repaired = dir_.Read("PAGESORT.R01");
      std::filesystem::remove(dir_ / "PAGESORT.R01");
      journal.Remove();
    }
    return code;
  }

  // The log entry of the repair's `n`th request (1 for the first).
  const platform::CallRecord& RepairCall(const platform::FaultInjector& injector,
                                         uint32_t n) const {
    return injector.Log()[firstCall_ + n - 1];
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory cwd_;
  // Made in the directory, so it needs no word of the change.
  platform::PosixPlatform posix_;
  // Long enough that reading and writing each take several blocks.
  const std::string original_ = "\"Title\"\r\n" + LongEntry('a') + LongEntry('b') + LongEntry('c');
  uint32_t firstCall_ = 0;
  uint32_t repairCalls_ = 0;
};

TEST_F(RepairFaultsTest, EveryFailedRequestLeavesBackupWholeOrRepaired) {
  platform::FaultInjector counter(posix_);
  std::string repaired;
  ASSERT_EQ(RepairThrough(counter, &repaired), 0);
  ASSERT_NE(repaired, original_);
  uint32_t writes = 0;
  for (uint32_t n = 1; n <= repairCalls_; ++n) {
    if (RepairCall(counter, n).kind == platform::CallKind::kWrite) ++writes;
  }
  ASSERT_GE(writes, 3u);
  const uint32_t calls = repairCalls_;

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
                   platform::CallKindName(RepairCall(counter, n).kind));
      platform::FaultInjector injector(posix_);
      std::string copy;
      uint16_t code = RepairThrough(injector, &copy, n, f.fault);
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
  platform::FaultInjector counter(posix_);
  ASSERT_EQ(RepairThrough(counter), 0);
  uint32_t copyWrite = 0;
  int copyHandle = -1;
  for (uint32_t n = 1; n <= repairCalls_; ++n) {
    const platform::CallRecord& call = RepairCall(counter, n);
    if (call.kind == platform::CallKind::kCreateNew && call.name == "PAGESORT.R01") {
      copyHandle = call.handle;
    }
    if (call.kind == platform::CallKind::kWrite && call.handle == copyHandle && copyWrite == 0) {
      copyWrite = n;
    }
  }
  ASSERT_GT(copyWrite, 0u);
  platform::FaultInjector injector(posix_);
  EXPECT_EQ(RepairThrough(injector, nullptr, copyWrite, platform::Fault::ShortWrite(0)), 61);
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"PAGE1.BAK", original_}}));
}

}  // namespace
