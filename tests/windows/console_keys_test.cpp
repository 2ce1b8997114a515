// The keyboard of the Windows build on a real console: key events are
// injected into this program's own console input (WriteConsoleInputW) and
// come back from PollKeyboard as PC keys. Needs a console: under Wine it
// runs on a terminal (scripts/wine-run --console).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/console_key_cases.h"

namespace {

using platform::KeyPoll;
using platform::PcKey;

// Ends the keys of one case: a character no case types.
constexpr char16_t kSentinel = 0x25A0;  // black square, FEh in code page 437
const std::string kSentinelName = "c254";

INPUT_RECORD KeyRecord(const platform::ConsoleKeyEvent& event, WORD repeat = 1) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  key.bKeyDown = event.keyDown;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = event.virtualKey;
  key.uChar.UnicodeChar = static_cast<WCHAR>(event.character);
  key.dwControlKeyState = event.controlState;
  return record;
}

class ConsoleKeys : public testing::Test {
 protected:
  static void SetUpTestSuite() { platform::OpenConsole(); }

  void SetUp() override {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input_, &mode)) << "standard input is not a console";
    ASSERT_TRUE(platform::StandardInputIsConsole());
    platform::DiscardTypeAhead();
  }

  void Inject(std::vector<INPUT_RECORD> records) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
  }

  void InjectSentinel() {
    Inject({KeyRecord({true, 0, kSentinel, 0}), KeyRecord({false, 0, kSentinel, 0})});
  }

  // The keys polled up to the sentinel (or until polls find none).
  std::vector<std::string> KeysToSentinel() {
    std::vector<std::string> keys;
    PcKey key;
    for (int idle = 0; idle < 20;) {
      KeyPoll result = platform::PollKeyboard(&key);
      if (result == KeyPoll::kEndOfInput) {
        keys.push_back("end of input");
        break;
      }
      if (result == KeyPoll::kNone) {
        ++idle;
        continue;
      }
      std::string name = testsupport::KeyName(key);
      if (name == kSentinelName) break;
      keys.push_back(name);
    }
    return keys;
  }

  HANDLE input_ = nullptr;
};

TEST_F(ConsoleKeys, EveryKeyOfTheTable) {
  for (const testsupport::KeyCase& c : testsupport::ConsoleKeyCases()) {
    std::vector<INPUT_RECORD> records;
    for (const platform::ConsoleKeyEvent& event : c.events) records.push_back(KeyRecord(event));
    Inject(records);
    InjectSentinel();
    EXPECT_EQ(KeysToSentinel(), c.keys) << c.name;
  }
}

TEST_F(ConsoleKeys, OtherInputEventsAreSkipped) {
  std::vector<INPUT_RECORD> records(4);
  records[0].EventType = FOCUS_EVENT;
  records[0].Event.FocusEvent.bSetFocus = TRUE;
  // A click whose fields, read as a key event's, would be a press of c.
  records[1].EventType = MOUSE_EVENT;
  records[1].Event.MouseEvent.dwMousePosition = {1, 0};
  records[1].Event.MouseEvent.dwButtonState = 0x00430001;
  records[1].Event.MouseEvent.dwControlKeyState = 0x00630000;
  records[2].EventType = WINDOW_BUFFER_SIZE_EVENT;
  records[2].Event.WindowBufferSizeEvent.dwSize = {100, 30};
  records[3].EventType = MENU_EVENT;
  records.push_back(KeyRecord({true, 'X', 'x', 0}));
  Inject(records);
  InjectSentinel();
  EXPECT_EQ(KeysToSentinel(), std::vector<std::string>{"c120"});
}

TEST_F(ConsoleKeys, ARepeatedKeyComesOncePerPoll) {
  Inject({KeyRecord({true, 'A', 'a', 0}, 3), KeyRecord({false, 'A', 'a', 0})});
  InjectSentinel();
  EXPECT_EQ(KeysToSentinel(), (std::vector<std::string>{"c97", "c97", "c97"}));
}

TEST_F(ConsoleKeys, NoKeyWaitingIsNoKey) {
  PcKey key;
  EXPECT_EQ(platform::PollKeyboard(&key), KeyPoll::kNone);
  // Events that are no key presses leave it so.
  Inject({KeyRecord({false, 'Q', 'q', 0}), KeyRecord({true, 0x10, 0, SHIFT_PRESSED})});
  EXPECT_EQ(platform::PollKeyboard(&key), KeyPoll::kNone);
  EXPECT_EQ(platform::PollKeyboard(&key), KeyPoll::kNone);
}

TEST_F(ConsoleKeys, TypeAheadIsDiscarded) {
  Inject({KeyRecord({true, 'A', 'a', 0}, 5), KeyRecord({true, platform::win32key::kF1, 0, 0})});
  PcKey key;
  ASSERT_EQ(platform::PollKeyboard(&key), KeyPoll::kKey);  // one of the repeats taken
  platform::DiscardTypeAhead();
  InjectSentinel();
  EXPECT_EQ(KeysToSentinel(), std::vector<std::string>{});
}

TEST_F(ConsoleKeys, WaitForKeyTakesOneKey) {
  Inject({KeyRecord({true, 'Z', 'z', 0}), KeyRecord({true, 'Y', 'y', 0})});
  platform::WaitForKey();
  InjectSentinel();
  EXPECT_EQ(KeysToSentinel(), std::vector<std::string>{"c121"});
}

TEST_F(ConsoleKeys, InputModeWhileOpen) {
  // No echo, no line editing, Ctrl-C a key and no terminal sequences; the
  // rest as it was.
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(input_, &mode));
  EXPECT_EQ(mode & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT |
                    ENABLE_VIRTUAL_TERMINAL_INPUT),
            0u);
}

}  // namespace
