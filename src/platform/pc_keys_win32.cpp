#include "platform/pc_keys_win32.h"

namespace platform {

namespace {

using namespace win32key;

enum Modifiers : uint8_t { kNone = 0, kWithShift = 1, kWithCtrl = 2, kWithAlt = 4 };

bool Char(uint8_t code, PcKey* pc) {
  *pc = PcKey{code, 0};
  return true;
}

bool Extended(uint8_t scan, PcKey* pc) {
  *pc = PcKey{0, scan};
  return true;
}

// Code page 437 from 80h to FFh.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Scan codes of the letter keys, A to Z, as Alt-letter reports them.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool Character(char16_t character, PcKey* pc) {
  uint8_t byte = 0;
  return Cp437Byte(character, &byte) && Char(byte, pc);
}

// F1..F12 alone and with one of Shift, Ctrl and Alt.
bool FunctionKey(uint16_t vk, int mods, PcKey* pc) {
  int n = vk - kF1 + 1;  // 1..12
  int low = 0;           // scan code of F1 in this row, for F1..F10
  int high = 0;          // scan code of F11 in this row
  switch (mods) {
    case kNone:
      low = 59, high = 133;
      break;
    case kWithShift:
      low = 84, high = 135;
      break;
    case kWithCtrl:
      low = 94, high = 137;
      break;
    case kWithAlt:
      low = 104, high = 139;
      break;
    default:
      return false;
  }
  return Extended(static_cast<uint8_t>(n <= 10 ? low + n - 1 : high + n - 11), pc);
}

// The cursor and editing keys (grey or on the keypad without Num Lock).
bool CursorKey(uint16_t vk, int mods, PcKey* pc) {
  if (mods == kNone) {
    switch (vk) {
      case kHome:
        return Extended(71, pc);
      case kUp:
        return Extended(72, pc);
      case kPrior:
        return Extended(73, pc);
      case kLeft:
        return Extended(75, pc);
      case kRight:
        return Extended(77, pc);
      case kEnd:
        return Extended(79, pc);
      case kDown:
        return Extended(80, pc);
      case kNext:
        return Extended(81, pc);
      case kInsert:
        return Extended(82, pc);
      case kDelete:
        return Extended(83, pc);
      default:
        return false;
    }
  }
  if (mods == kWithCtrl) {
    switch (vk) {
      case kSnapshot:
        return Extended(114, pc);
      case kLeft:
        return Extended(115, pc);
      case kRight:
        return Extended(116, pc);
      case kEnd:
        return Extended(117, pc);
      case kNext:
        return Extended(118, pc);
      case kHome:
        return Extended(119, pc);
      case kPrior:
        return Extended(132, pc);
      default:
        return false;
    }
  }
  return false;
}

bool IsCursorKey(uint16_t vk) {
  return (vk >= kPrior && vk <= kDown) || vk == kSnapshot || vk == kInsert || vk == kDelete;
}

// Alt (Shift makes no difference) with a letter, a digit, minus or equals;
// every other key with Alt is not reported.
bool AltKey(uint16_t vk, PcKey* pc) {
  if (vk >= 'A' && vk <= 'Z') return Extended(kLetterScan[vk - 'A'], pc);
  if (vk >= '1' && vk <= '9') return Extended(static_cast<uint8_t>(120 + vk - '1'), pc);
  if (vk == '0') return Extended(129, pc);
  if (vk == kOemMinus) return Extended(130, pc);
  if (vk == kOemPlus) return Extended(131, pc);
  return false;
}

// The character of a key whose event carries none (some consoles send
// Escape and the Ctrl-letters without one).
char16_t CharacterOfKey(uint16_t vk, bool ctrl) {
  switch (vk) {
    case kBack:
      return 8;
    case kTab:
      return 9;
    case kReturn:
      return ctrl ? 10 : 13;
    case kEscape:
      return 27;
    case kSpace:
      return ' ';
    default:
      return ctrl && vk >= 'A' && vk <= 'Z' ? static_cast<char16_t>(vk - 'A' + 1) : 0;
  }
}

}  // namespace

bool Cp437Byte(char16_t character, uint8_t* byte) {
  if (character < 0x80) {
    *byte = static_cast<uint8_t>(character);
    return true;
  }
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == character) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

bool PcKeyFromConsoleKey(const ConsoleKeyEvent& event, PcKey* pc) {
  const uint16_t vk = event.virtualKey;
  if (!event.keyDown) {
    // A character entered as Alt and digits on the keypad.
    return vk == kMenu && event.character != 0 && Character(event.character, pc);
  }
  const bool shift = (event.controlState & kShiftPressed) != 0;
  const bool ctrl = (event.controlState & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  const bool alt = (event.controlState & (kLeftAltPressed | kRightAltPressed)) != 0;
  // AltGr comes as Ctrl and Alt together, and types a character of the
  // layout; Ctrl-Alt without a character is not reported.
  if (ctrl && alt) return event.character != 0 && Character(event.character, pc);
  const int mods = (shift ? kWithShift : 0) | (ctrl ? kWithCtrl : 0) | (alt ? kWithAlt : 0);

  if (vk >= kF1 && vk <= kF12) return FunctionKey(vk, mods, pc);
  if (IsCursorKey(vk)) return CursorKey(vk, mods, pc);
  if (alt) return AltKey(vk, pc);
  if (vk == kTab && (shift || ctrl)) return shift && !ctrl && Extended(15, pc);
  if (ctrl && vk == '2') return Extended(3, pc);  // the NUL key, with or without Shift
  char16_t character = event.character;
  if (character == 0) character = CharacterOfKey(vk, ctrl);
  return character != 0 && Character(character, pc);
}

}  // namespace platform
