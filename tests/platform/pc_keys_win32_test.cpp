// Windows console key events turned into PC keys: the mapping alone, on
// every system.
#include "platform/pc_keys_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_key_cases.h"

namespace {

using platform::PcKey;

std::vector<std::string> Map(const std::vector<platform::ConsoleKeyEvent>& events) {
  std::vector<std::string> keys;
  for (const platform::ConsoleKeyEvent& event : events) {
    PcKey key;
    if (platform::PcKeyFromConsoleKey(event, &key)) keys.push_back(testsupport::KeyName(key));
  }
  return keys;
}

TEST(PcKeysWin32, EveryKeyOfTheTable) {
  for (const testsupport::KeyCase& c : testsupport::ConsoleKeyCases()) {
    EXPECT_EQ(Map(c.events), c.keys) << c.name;
  }
}

TEST(PcKeysWin32, ReleasesAreNotKeys) {
  // Only the press of a key counts; the release of a key that typed a
  // character (but Alt's, after keypad digits) gives nothing.
  EXPECT_EQ(Map({{false, 'C', 'c', 0}}), std::vector<std::string>{});
  EXPECT_EQ(Map({{false, platform::win32key::kF1, 0, 0}}), std::vector<std::string>{});
  EXPECT_EQ(Map({{false, platform::win32key::kMenu, 0, 0}}), std::vector<std::string>{});
}

TEST(PcKeysWin32, Cp437HasEachOfItsBytesOnce) {
  // Every byte from 80h up is the image of exactly one character, and ASCII
  // is itself.
  std::vector<int> seen(256, 0);
  for (char32_t c = 0; c < 0x10000; ++c) {
    uint8_t byte = 0;
    if (platform::Cp437Byte(static_cast<char16_t>(c), &byte)) {
      ++seen[byte];
      if (c < 0x80) {
        EXPECT_EQ(byte, c);
      }
    }
  }
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(seen[byte], 1) << "byte " << byte;
  uint8_t byte = 0;
  ASSERT_TRUE(platform::Cp437Byte(0x2554, &byte));  // box drawing double down and right
  EXPECT_EQ(byte, 0xC9);
  ASSERT_TRUE(platform::Cp437Byte(0x00DF, &byte));  // sharp s
  EXPECT_EQ(byte, 0xE1);
}

}  // namespace
