// Windows console key events as PC key presses.
//
// The Windows console reports each key as a KEY_EVENT_RECORD: whether it
// went down or up, its virtual-key code, the character it typed (UTF-16, 0
// for none) and the state of the Shift, Ctrl and Alt keys. This module turns
// one into what a PC keyboard reports for the same key: a character code of
// code page 437, or 0 and a scan code for an extended key, with the same
// results as the terminal's keys of pc_keys.h. It needs no Windows header,
// so it builds and is tested on every system.
#pragma once

#include <cstdint>

#include "platform/console_device.h"

namespace platform {

// The fields of a KEY_EVENT_RECORD that decide the PC key.
struct ConsoleKeyEvent {
  bool keyDown = true;
  uint16_t virtualKey = 0;    // wVirtualKeyCode
  char16_t character = 0;     // uChar.UnicodeChar
  uint32_t controlState = 0;  // dwControlKeyState
};

// The Windows values of the control-key flags and virtual-key codes that
// the mapping looks at (console_device_win32.cpp checks them against the
// Windows headers).
namespace win32key {
constexpr uint32_t kRightAltPressed = 0x0001;
constexpr uint32_t kLeftAltPressed = 0x0002;
constexpr uint32_t kRightCtrlPressed = 0x0004;
constexpr uint32_t kLeftCtrlPressed = 0x0008;
constexpr uint32_t kShiftPressed = 0x0010;

constexpr uint16_t kBack = 0x08;
constexpr uint16_t kTab = 0x09;
constexpr uint16_t kReturn = 0x0D;
constexpr uint16_t kMenu = 0x12;  // Alt
constexpr uint16_t kEscape = 0x1B;
constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kPrior = 0x21;  // Page Up
constexpr uint16_t kNext = 0x22;   // Page Down
constexpr uint16_t kEnd = 0x23;
constexpr uint16_t kHome = 0x24;
constexpr uint16_t kLeft = 0x25;
constexpr uint16_t kUp = 0x26;
constexpr uint16_t kRight = 0x27;
constexpr uint16_t kDown = 0x28;
constexpr uint16_t kSnapshot = 0x2C;  // Print Screen
constexpr uint16_t kInsert = 0x2D;
constexpr uint16_t kDelete = 0x2E;
// '0'..'9' and 'A'..'Z' are their own virtual-key codes.
constexpr uint16_t kF1 = 0x70;
constexpr uint16_t kF12 = 0x7B;
constexpr uint16_t kOemPlus = 0xBB;  // the = and + key
constexpr uint16_t kOemMinus = 0xBD;
}  // namespace win32key

// The PC key for a console key event; false when a PC keyboard would not
// report it (a key release, a lone Shift, Ctrl or Alt, Shift-Up, Alt-Enter,
// a character that code page 437 does not have, ...). The grey cursor keys
// and their keypad twins have the same virtual-key codes and give the same
// keys. A character typed on the keypad with Alt held comes with the
// release of Alt, and counts as typed then. Alt with a letter gives the
// letter's scan code where the US layout has that letter.
bool PcKeyFromConsoleKey(const ConsoleKeyEvent& event, PcKey* pc);

// The byte of code page 437 that shows `character`; false when there is
// none. The bytes below 80h are ASCII.
bool Cp437Byte(char16_t character, uint8_t* byte);

}  // namespace platform
