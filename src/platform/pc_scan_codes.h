// The scan codes a PC keyboard reports for its extended keys (a character
// code of 0 and a scan code), alone and with Shift, Ctrl or Alt: one table
// for the keys of a terminal (pc_keys.cpp) and of the Windows console
// (pc_keys_win32.cpp). A scan code of 0 stands for a key press that a PC
// keyboard does not report.
#pragma once

#include <cstdint>

namespace platform::pcscan {

// The modifiers held with a key, as a set.
enum Modifiers : uint8_t { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

// The cursor and editing keys (grey, or on the keypad without Num Lock).
enum class CursorKey : uint8_t {
  kHome,
  kUp,
  kPageUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPageDown,
  kInsert,
  kDelete,
  kPrintScreen,
};

// Shift-Tab, and the NUL key (Ctrl-2, Ctrl-@, Ctrl-Space).
constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kNulKey = 3;

// F`n` (1 to 12) alone or with one of Shift, Ctrl and Alt.
constexpr uint8_t FunctionKey(int n, int mods) {
  int low = 0;   // scan code of F1 in this row, for F1..F10
  int high = 0;  // scan code of F11 in this row
  switch (mods) {
    case kNone:
      low = 59, high = 133;
      break;
    case kShift:
      low = 84, high = 135;
      break;
    case kCtrl:
      low = 94, high = 137;
      break;
    case kAlt:
      low = 104, high = 139;
      break;
    default:
      return 0;
  }
  if (n < 1 || n > 12) return 0;
  return static_cast<uint8_t>(n <= 10 ? low + n - 1 : high + n - 11);
}

// A cursor key alone or with Ctrl.
constexpr uint8_t CursorKeyScan(CursorKey key, int mods) {
  constexpr uint8_t kAlone[] = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83, 0};
  constexpr uint8_t kWithCtrl[] = {119, 0, 132, 115, 116, 117, 0, 118, 0, 0, 114};
  const auto at = static_cast<uint8_t>(key);
  if (mods == kNone) return kAlone[at];
  if (mods == kCtrl) return kWithCtrl[at];
  return 0;
}

// Alt (Shift makes no difference) with a letter of either case, a digit,
// minus or equals: the letter's scan code where the US layout has it.
constexpr uint8_t AltKey(char c) {
  constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                       49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return kLetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterScan[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + c - '1');
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

}  // namespace platform::pcscan
