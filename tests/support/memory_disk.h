// For unit tests on the in-memory platform: what its directory holds, in
// the forms the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/memory_platform.h"

namespace platform {

// Shows a FileImage in test failure messages.
inline void PrintTo(const FileImage& file, std::ostream* out) {
  *out << "{" << (file.directory ? "dir " : "") << '"' << file.name << "\" mode 0" << std::oct
       << file.mode << std::dec << " \"" << file.bytes << "\"}";
}

}  // namespace platform

namespace testsupport {

// Every file of the directory, name to bytes (directories left out).
inline std::map<std::string, std::string> Snapshot(const platform::MemoryPlatform& disk) {
  std::map<std::string, std::string> files;
  for (const platform::FileImage& file : disk.Image()) {
    if (!file.directory) files[file.name] = file.bytes;
  }
  return files;
}

// The bytes of the file `name`; a test failure when it is missing.
inline std::string FileBytes(const platform::MemoryPlatform& disk, std::string_view name) {
  std::optional<std::string> bytes = disk.FileBytes(name);
  EXPECT_TRUE(bytes.has_value()) << "no file " << name;
  return bytes.value_or("");
}

}  // namespace testsupport
