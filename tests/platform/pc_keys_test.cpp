// Terminal key sequences, as an xterm sends them, decoded into PC keys.
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::KeyDecoder;
using platform::KeyPoll;
using platform::PcKey;

// Feeds raw terminal bytes to a KeyDecoder and checks the PC keys that come out, each being either
// a character code or, when that is 0, a scan code. Most tests go through ExpectKey, which decodes
// a whole byte string with Decode and compares the complete list of keys, so a sequence that
// leaves stray characters behind fails as well. The later KeyDecoder tests drive Push and Next by
// hand, because they depend on when bytes arrive and on the time passed to Next.
constexpr int kDiscarded = -1;

// A key has one of the two codes and the other is 0. Ctrl-2 is {0, 3}, for example, since its
// character is NUL and only the scan code can tell it.
struct Expected {
  int charCode;  // kDiscarded: no key
  int scanCode;
};

// Every key of the bytes, as "c<code>" or "s<scan>", once the wait time for a
// lone Escape has passed.
std::vector<std::string> Decode(const std::string& bytes) {
  KeyDecoder decoder("xterm");
  decoder.Push(bytes);
  std::vector<std::string> keys;
  PcKey key;
  // Next is polled again at the same time after a poll that gave no key, and then at 1000, when a
  // held-back Escape is due. Without the later times a lone Escape would never come out.
  for (int64_t now : {0, 0, 0, 1000, 1000, 1000}) {
    while (decoder.Next(&key, now) == KeyPoll::kKey) {
      keys.push_back(key.charCode != 0 ? "c" + std::to_string(key.charCode)
                                       : "s" + std::to_string(key.scanCode));
    }
  }
  return keys;
}

// For a discarded key the wanted list is empty, so any key at all from those bytes is a failure.
void ExpectKey(const std::string& name, const std::string& bytes, Expected expected) {
  std::vector<std::string> want;
  if (expected.charCode != kDiscarded) {
    want.push_back(expected.charCode != 0 ? "c" + std::to_string(expected.charCode)
                                          : "s" + std::to_string(expected.scanCode));
  }
  EXPECT_EQ(Decode(bytes), want) << name;
}

// xterm's sequences for F1..F12, unmodified and with a modifier parameter.
const char* const kFunctionKeys[12] = {"OP",   "OQ",   "OR",   "OS",   "[15~", "[17~",
                                       "[18~", "[19~", "[20~", "[21~", "[23~", "[24~"};

std::string Modified(int n, char modifier) {
  std::string seq = kFunctionKeys[n];
  // F1 to F4 have no number of their own, so the modifier goes after a dummy 1 and the O is
  // dropped: Shift-F1 turns "OP" into ESC "[1;2P".
  if (n < 4) return std::string("\x1b[1;") + modifier + seq.substr(1);
  // The others keep their number and get the modifier before the tilde: Shift-F5 turns "[15~" into
  // ESC "[15;2~".
  return "\x1b" + seq.substr(0, seq.size() - 1) + ";" + modifier + "~";
}

TEST(PcKeys, FunctionKeysAloneAndWithShiftCtrlAlt) {
  // The scan codes of F1..F12 alone, with Shift, with Ctrl and with Alt.
  struct Scans {
    int plain, shift, ctrl, alt;
  };
  // F1 to F10 run on in each column, but F11 and F12 are numbered apart from them, so no formula
  // over n gives the whole table.
  const Scans scans[12] = {{59, 84, 94, 104},  {60, 85, 95, 105},    {61, 86, 96, 106},
                           {62, 87, 97, 107},  {63, 88, 98, 108},    {64, 89, 99, 109},
                           {65, 90, 100, 110}, {66, 91, 101, 111},   {67, 92, 102, 112},
                           {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140}};
  for (int n = 0; n < 12; ++n) {
    const Scans& s = scans[n];
    std::string name = "F" + std::to_string(n + 1);
    ExpectKey(name, std::string("\x1b") + kFunctionKeys[n], {0, s.plain});
    ExpectKey("Shift-" + name, Modified(n, '2'), {0, s.shift});
    ExpectKey("Ctrl-" + name, Modified(n, '5'), {0, s.ctrl});
    ExpectKey("Alt-" + name, Modified(n, '3'), {0, s.alt});
    // The parameter is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so 6 is Ctrl with Shift. That
    // pair has no PC key here and must give nothing.
    ExpectKey("Ctrl-Shift-" + name, Modified(n, '6'), {kDiscarded, 0});
  }
  ExpectKey("F1 as VT220", "\x1b[11~", {0, 59});
}

TEST(PcKeys, AltWithLettersDigitsMinusEquals) {
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
  // Matches `letters` index by index, in keyboard order. The codes jump where a new row starts:
  // index 10 is 'a' with 30, and index 19 is 'z' with 44.
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (size_t i = 0; i < letters.size(); ++i) {
    // Joined at run time because a hex escape takes in every hex digit after it: written as one
    // literal, the Escape would swallow letters such as 'a' or 'e'.
    ExpectKey(std::string("Alt-") + letters[i], std::string("\x1b") + letters[i], {0, scans[i]});
    char upper = static_cast<char>(letters[i] - 32);
    // Shift makes no difference to the scan code. Alt-Shift-O is the hardest one: ESC O also opens
    // the sequence for F1, so it is a key of its own only when nothing follows.
    ExpectKey(std::string("Alt-Shift-") + upper, std::string("\x1b") + upper, {0, scans[i]});
  }
  const std::string digits = "1234567890";
  // In keyboard order as well, with 0 after 9: '1' gives 120 and '0' gives 129.
  const int digitScans[] = {120, 121, 122, 123, 124, 125, 126, 127, 128, 129};
  for (size_t i = 0; i < digits.size(); ++i) {
    ExpectKey(std::string("Alt-") + digits[i], std::string("\x1b") + digits[i], {0, digitScans[i]});
  }
  ExpectKey("Alt--", "\x1b-", {0, 130});
  ExpectKey("Alt-=", "\x1b=", {0, 131});
  ExpectKey("Alt-;", "\x1b;", {kDiscarded, 0});
}

TEST(PcKeys, CursorAndEditingKeys) {
  struct Case {
    const char* name;
    const char* bytes;
    Expected key;
  };
  // The same key can arrive in several forms, and all of them must end in one scan code: Home has
  // three here, all giving 71.
  for (const Case& c : {
           Case{"Home", "\x1b[H", {0, 71}},
           Case{"Home (keypad mode)", "\x1bOH", {0, 71}},
           Case{"Home (VT220)", "\x1b[1~", {0, 71}},
           Case{"Up", "\x1b[A", {0, 72}},
           Case{"Up (keypad mode)", "\x1bOA", {0, 72}},
           Case{"PgUp", "\x1b[5~", {0, 73}},
           Case{"Left", "\x1b[D", {0, 75}},
           Case{"Right", "\x1b[C", {0, 77}},
           Case{"End", "\x1b[F", {0, 79}},
           Case{"End (keypad mode)", "\x1bOF", {0, 79}},
           Case{"End (VT220)", "\x1b[4~", {0, 79}},
           Case{"Down", "\x1b[B", {0, 80}},
           Case{"PgDn", "\x1b[6~", {0, 81}},
           Case{"Ins", "\x1b[2~", {0, 82}},
           Case{"Del", "\x1b[3~", {0, 83}},
           Case{"Ctrl-Left", "\x1b[1;5D", {0, 115}},
           Case{"Ctrl-Right", "\x1b[1;5C", {0, 116}},
           Case{"Ctrl-End", "\x1b[1;5F", {0, 117}},
           Case{"Ctrl-PgDn", "\x1b[6;5~", {0, 118}},
           Case{"Ctrl-Home", "\x1b[1;5H", {0, 119}},
           Case{"Ctrl-PgUp", "\x1b[5;5~", {0, 132}},
           Case{"Shift-Tab", "\x1b[Z", {0, 15}},
       }) {
    ExpectKey(c.name, c.bytes, c.key);
  }
}

TEST(PcKeys, CharacterKeys) {
  struct Case {
    const char* name;
    // A std::string, unlike the table above, because Ctrl-2 is a single NUL byte and a plain C
    // string would end before it.
    std::string bytes;
    Expected key;
  };
  // Bytes from 80h up are characters by themselves, not parts of UTF-8 or control codes, and their
  // codes stay positive: E9h comes out as "c233".
  for (const Case& c : {
           Case{"c", "c", {'c', 0}},
           Case{"C", "C", {'C', 0}},
           Case{"space", " ", {' ', 0}},
           Case{"Enter", "\r", {13, 0}},
           Case{"Escape alone", "\x1b", {27, 0}},
           Case{"Backspace (DEL)", "\x7f", {8, 0}},
           Case{"Backspace (BS)", "\x08", {8, 0}},
           Case{"Tab", "\t", {9, 0}},
           Case{"Ctrl-A", "\x01", {1, 0}},
           Case{"Ctrl-C", "\x03", {3, 0}},
           Case{"Ctrl-Z", "\x1a", {26, 0}},
           Case{"Ctrl-\\", "\x1c", {28, 0}},
           Case{"Ctrl-2", std::string(1, '\0'), {0, 3}},
           Case{"byte E9h", "\xe9", {0xE9, 0}},
           Case{"byte 85h", "\x85", {0x85, 0}},
       }) {
    ExpectKey(c.name, c.bytes, c.key);
  }
}

TEST(PcKeys, KeysAPcKeyboardDoesNotReportAreDiscarded) {
  // Each sequence must be consumed to its end. If the mouse press lost only its first three bytes,
  // the " !!" after them would show up as typed characters.
  for (const char* bytes : {
           "\x1b[1;2A",   // Shift-Up
           "\x1b[1;3B",   // Alt-Down
           "\x1b[1;5A",   // Ctrl-Up
           "\x1b[1;2D",   // Shift-Left
           "\x1b[E",      // keypad Begin
           "\x1b[99x",    // unknown CSI
           "\x1b[M !!",   // mouse press
           "\x1b[?1;2c",  // a device attributes report
           "\x1b[3;5~",   // Ctrl-Del
       }) {
    EXPECT_TRUE(Decode(bytes).empty()) << testing::PrintToString(std::string(bytes));
  }
}

TEST(PcKeys, CtrlPrintScreenWhereATerminalSendsIt) {
  // Built by hand, so only the mapping from a TermKey key to a PC key is checked and no byte
  // sequence is assumed. Without Ctrl the same key maps to nothing.
  TermKeyKey key = {};
  key.type = TERMKEY_TYPE_KEYSYM;
  key.code.sym = TERMKEY_SYM_PRINT;
  PcKey pc;
  key.modifiers = TERMKEY_KEYMOD_CTRL;
  ASSERT_TRUE(platform::PcKeyFromTermKey(key, &pc));
  EXPECT_EQ(pc.charCode, 0);
  EXPECT_EQ(pc.scanCode, 114);
  key.modifiers = 0;
  EXPECT_FALSE(platform::PcKeyFromTermKey(key, &pc));
}

TEST(KeyDecoder, LoneEscapeWaitsForTheWaitTime) {
  KeyDecoder decoder("xterm");
  PcKey key;
  decoder.Push("\x1b");
  // The wait starts at this first poll, not at Push, which is given no time. The Escape is
  // therefore due at 1000 plus the wait time and not one millisecond earlier.
  EXPECT_EQ(decoder.Next(&key, 1000), KeyPoll::kNone);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Next(&key, 1000 + decoder.WaitTimeMs() - 1), KeyPoll::kNone);
  ASSERT_EQ(decoder.Next(&key, 1000 + decoder.WaitTimeMs()), KeyPoll::kKey);
  EXPECT_EQ(key.charCode, 27);
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder decoder("xterm");
  PcKey key;
  decoder.Push("\x1b[");
  // The unfinished sequence must be held back here. Giving out an Escape or an Alt key now would
  // leave the 'A' to arrive as a letter.
  EXPECT_EQ(decoder.Next(&key, 0), KeyPoll::kNone);
  decoder.Push("A");
  ASSERT_EQ(decoder.Next(&key, 10), KeyPoll::kKey);
  EXPECT_EQ(key.charCode, 0);
  EXPECT_EQ(key.scanCode, 72);
}

TEST(KeyDecoder, DiscardedKeysDoNotHideTheNextOne) {
  // Shift-Up and the unknown sequence vanish, while 'q' (113) and F1 (scan code 59) behind them
  // still come out in order.
  EXPECT_EQ(Decode("\x1b[1;2A\x1b[99xq\x1bOP"), (std::vector<std::string>{"c113", "s59"}));
}

TEST(KeyDecoder, DiscardForgetsTypeAhead) {
  KeyDecoder decoder("xterm");
  PcKey key;
  decoder.Push("abc\x1b");
  decoder.Discard();
  EXPECT_EQ(decoder.Next(&key, 5000), KeyPoll::kNone);
  decoder.Push("z");
  ASSERT_EQ(decoder.Next(&key, 5000), KeyPoll::kKey);
  // Shows that the unfinished Escape was dropped along with the letters: had it stayed, ESC and
  // 'z' would make Alt-Z, whose character code is 0.
  EXPECT_EQ(key.charCode, 'z');
}

TEST(KeyDecoder, UnknownOrMissingTerminalStillDecodesAnsiSequences) {
  // The cast gives all three elements the same type, which the braced list needs; a bare nullptr
  // would not compile here.
  for (const char* term : {"no-such-terminal", "", static_cast<const char*>(nullptr)}) {
    KeyDecoder decoder(term);
    PcKey key;
    decoder.Push("\x1b[A");
    ASSERT_EQ(decoder.Next(&key, 0), KeyPoll::kKey) << (term ? term : "no TERM");
    EXPECT_EQ(key.scanCode, 72);
  }
}

}  // namespace
