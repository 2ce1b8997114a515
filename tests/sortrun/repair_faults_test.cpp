// A failure at any file request of the repair leaves the page file as it
// was and nothing else behind; a repair that succeeds answers the completed
// page, and changes no file either.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/posix_platform.h"
#include "runtime/ending_for_tests.h"
#include "sortrun/page_repair.h"
#include "support/fault_injector.h"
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

  // Repairs PAGE1.BAK through `injector`; answers the ending's code, 0 when
  // the repair returned, and the completed page in `*repaired`. `failCall`,
  // when not 0, is the repair's request that gets `fault`, and repairCalls_
  // is how many requests the repair made.
  uint16_t RepairThrough(platform::FaultInjector& injector, std::string* repaired = nullptr,
                         uint32_t failCall = 0, platform::Fault fault = {}) {
    dir_.Write("PAGE1.BAK", original_);
    testsupport::TrappedRun r(injector);
    firstCall_ = injector.CallCount();
    if (failCall != 0) injector.FailCall(firstCall_ + failCall, fault);
    uint16_t code = 0;
    try {
      std::optional<std::string> completed = sortrun::RepairPageFile(r.run, "PAGE1.BAK");
      if (repaired != nullptr) *repaired = completed.value_or("");
    } catch (const runtime::ProgramEnded& ended) {
      code = ended.code;
    }
    repairCalls_ = injector.CallCount() - firstCall_;
    r.channels.CloseAllChannels();
    injector.ClearFaults();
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

TEST_F(RepairFaultsTest, EveryFailedRequestLeavesThePageWhole) {
  platform::FaultInjector counter(posix_);
  std::string repaired;
  ASSERT_EQ(RepairThrough(counter, &repaired), 0);
  ASSERT_NE(repaired, original_);
  uint32_t reads = 0;
  for (uint32_t n = 1; n <= repairCalls_; ++n) {
    if (RepairCall(counter, n).verb == platform::Verb::kRead) ++reads;
  }
  ASSERT_GE(reads, 2u);
  const uint32_t calls = repairCalls_;

  struct FaultCase {
    const char* what;
    platform::Fault fault;
  };
  const FaultCase faults[] = {
      {"EIO", platform::Fault::Errno(EIO)},
      {"EACCES", platform::Fault::Errno(EACCES)},
  };
  for (const FaultCase& f : faults) {
    for (uint32_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(f.what) + " at call " + std::to_string(n) + ": " +
                   platform::VerbName(RepairCall(counter, n).verb));
      platform::FaultInjector injector(posix_);
      std::string completed;
      uint16_t code = RepairThrough(injector, &completed, n, f.fault);
      EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"PAGE1.BAK", original_}}));
      if (code == 0) {
        EXPECT_EQ(completed, repaired);
      }
    }
  }
}

}  // namespace
