// Shared set-up of the quiet file routine tests: a temporary current
// directory, a fault injector in front of the real platform, and a sentinel
// device-error hook that must be in force again after every routine.
#pragma once

#include <gtest/gtest.h>

#include "platform/fault_injector.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace fileutil {

inline platform::DeviceAction SentinelHook(uint16_t, bool) {
  ADD_FAILURE() << "the caller's device-error hook was reached inside a file routine";
  return platform::DeviceAction::kIgnore;
}

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousHook_ = platform::GetDeviceErrorHook();
    platform::SetDeviceErrorHook(SentinelHook);
    platform::InstallPlatform(&injector);
  }
  void TearDown() override {
    // Every routine gives the hook that was in force before back, on every
    // path.
    EXPECT_EQ(platform::GetDeviceErrorHook(), &SentinelHook);
    platform::InstallPlatform(nullptr);
    platform::SetDeviceErrorHook(previousHook_);
  }

  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory cwd{dir.path()};
  platform::FaultInjector injector{platform::PosixPlatformInstance()};

 private:
  platform::DeviceErrorHook previousHook_ = nullptr;
};

}  // namespace fileutil
