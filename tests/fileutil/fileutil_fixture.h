// Shared set-up of the quiet file routine tests: the in-memory platform
// with a fault injector in front of it, and a sentinel device-error hook
// that must be in force again after every routine.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/fault_injector.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"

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

  // Every file of the directory, name to bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const platform::FileImage& file : disk.Image()) {
      if (!file.directory) files[file.name] = file.bytes;
    }
    return files;
  }

  platform::MemoryPlatform disk;
  platform::FaultInjector injector{disk};

 private:
  platform::DeviceErrorHook previousHook_ = nullptr;
};

}  // namespace fileutil
