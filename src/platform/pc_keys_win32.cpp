#include "platform/pc_keys_win32.h"

#include <optional>

#include "platform/pc_scan_codes.h"

namespace platform {

namespace {

using namespace win32key;

bool Char(uint8_t code, PcKey* pc) {
  *pc = PcKey{code, 0};
  return true;
}

// An extended key; a scan code of 0 is a key press a PC does not report.
bool Extended(uint8_t scan, PcKey* pc) {
  if (scan == 0) return false;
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

bool Character(char16_t character, PcKey* pc) {
  uint8_t byte = 0;
  return Cp437Byte(character, &byte) && Char(byte, pc);
}

// The cursor or editing key of a virtual-key code (the grey keys and their
// keypad twins have the same codes).
std::optional<pcscan::CursorKey> CursorKeyOf(uint16_t vk) {
  using pcscan::CursorKey;
  switch (vk) {
    case kHome:
      return CursorKey::kHome;
    case kUp:
      return CursorKey::kUp;
    case kPrior:
      return CursorKey::kPageUp;
    case kLeft:
      return CursorKey::kLeft;
    case kRight:
      return CursorKey::kRight;
    case kEnd:
      return CursorKey::kEnd;
    case kDown:
      return CursorKey::kDown;
    case kNext:
      return CursorKey::kPageDown;
    case kInsert:
      return CursorKey::kInsert;
    case kDelete:
      return CursorKey::kDelete;
    case kSnapshot:
      return CursorKey::kPrintScreen;
    default:
      return std::nullopt;
  }
}

// Alt with a letter, a digit, minus or equals; every other key with Alt is
// not reported. (The letters and digits are their own virtual-key codes.)
bool AltKey(uint16_t vk, PcKey* pc) {
  char key = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) key = static_cast<char>(vk);
  if (vk == kOemMinus) key = '-';
  if (vk == kOemPlus) key = '=';
  return Extended(pcscan::AltKey(key), pc);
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
  const int mods =
      (shift ? pcscan::kShift : 0) | (ctrl ? pcscan::kCtrl : 0) | (alt ? pcscan::kAlt : 0);

  if (vk >= kF1 && vk <= kF12) return Extended(pcscan::FunctionKey(vk - kF1 + 1, mods), pc);
  if (std::optional<pcscan::CursorKey> cursor = CursorKeyOf(vk)) {
    return Extended(pcscan::CursorKeyScan(*cursor, mods), pc);
  }
  if (alt) return AltKey(vk, pc);
  if (vk == kTab && (shift || ctrl)) return shift && !ctrl && Extended(pcscan::kShiftTab, pc);
  // The NUL key, with or without Shift.
  if (ctrl && vk == '2') return Extended(pcscan::kNulKey, pc);
  char16_t character = event.character;
  if (character == 0) character = CharacterOfKey(vk, ctrl);
  return character != 0 && Character(character, pc);
}

}  // namespace platform
