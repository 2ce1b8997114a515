// Shared set-up of the quiet file routine tests: the in-memory platform
// with a fault injector in front of it, the file routines made on the
// injector, and a sentinel device-error handler that must be in force again
// after every routine.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fileutil/fileutil.h"
#include "platform/fault_injector.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "support/memory_disk.h"

namespace fileutil {

// The caller's handler: a routine handles every device-level failure met
// while it runs, so this one is never reached.
class SentinelHandler final : public platform::DeviceErrorHandler {
 public:
  platform::DeviceAction OnDeviceError(uint16_t, bool) override {
    ADD_FAILURE() << "the caller's device-error handler was reached inside a file routine";
    return platform::DeviceAction::kIgnore;
  }
};

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { injector.SetDeviceErrorHandler(&sentinel); }
  void TearDown() override {
    // Every routine gives the handler that was in force before back, on
    // every path.
    EXPECT_EQ(injector.GetDeviceErrorHandler(), &sentinel);
    injector.SetDeviceErrorHandler(nullptr);
  }

  // Every file of the directory, name to bytes.
  std::map<std::string, std::string> Snapshot() const { return testsupport::Snapshot(disk); }

  platform::MemoryPlatform disk;
  platform::FaultInjector injector{disk};
  SentinelHandler sentinel;
  FileRoutines files{injector};
};

}  // namespace fileutil
