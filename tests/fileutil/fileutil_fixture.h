// Shared set-up of the quiet file routine tests: the in-memory platform
// with a fault injector in front of it, and the file routines made on the
// injector.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "support/fault_injector.h"
#include "support/memory_disk.h"
#include "support/memory_platform.h"

namespace fileutil {

class FileUtilTest : public ::testing::Test {
 protected:
  // Every file of the directory, name to bytes.
  std::map<std::string, std::string> Snapshot() const { return testsupport::Snapshot(disk); }

  platform::MemoryPlatform disk;
  platform::FaultInjector injector{disk};
  FileRoutines files{injector};
};

}  // namespace fileutil
