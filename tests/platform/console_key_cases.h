// Windows console key events and the PC keys they give: one table for the
// mapping itself (pc_keys_win32_test.cpp, on every system) and for the
// console of the Windows build, which gets the same events injected into
// its input (tests/windows/console_keys_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/pc_keys_win32.h"

namespace testsupport {

using platform::ConsoleKeyEvent;
namespace vk = platform::win32key;

// A key as the tests name it: "c<code>" for a character, "s<scan>" for an
// extended key.
inline std::string KeyName(platform::PcKey key) {
  return key.charCode != 0 ? "c" + std::to_string(key.charCode)
                           : "s" + std::to_string(key.scanCode);
}

struct KeyCase {
  std::string name;
  std::vector<ConsoleKeyEvent> events;  // in the order the console reports them
  std::vector<std::string> keys;        // what the polls return, by KeyName
};

constexpr uint32_t kShift = vk::kShiftPressed;
constexpr uint32_t kCtrl = vk::kLeftCtrlPressed;
constexpr uint32_t kAlt = vk::kLeftAltPressed;
constexpr uint32_t kAltGr = vk::kRightAltPressed | vk::kLeftCtrlPressed;
constexpr uint32_t kEnhanced = 0x0100;  // ENHANCED_KEY: a grey key

constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;

// One press of `key` with the modifiers of `state` held, as a console
// reports it: each modifier goes down and up as a key of its own.
inline std::vector<ConsoleKeyEvent> Press(uint16_t key, char16_t character, uint32_t state = 0) {
  struct Modifier {
    uint32_t flag;
    uint16_t key;
  };
  const Modifier modifiers[] = {{vk::kShiftPressed, kVkShift},
                                {vk::kLeftCtrlPressed, kVkControl},
                                {vk::kRightCtrlPressed, kVkControl},
                                {vk::kLeftAltPressed, vk::kMenu},
                                {vk::kRightAltPressed, vk::kMenu}};
  std::vector<ConsoleKeyEvent> events;
  std::vector<Modifier> pressed;
  uint32_t held = 0;
  for (const Modifier& modifier : modifiers) {
    if ((state & modifier.flag) == 0) continue;
    held |= modifier.flag;
    events.push_back({true, modifier.key, 0, held});
    pressed.push_back(modifier);
  }
  events.push_back({true, key, character, state});
  events.push_back({false, key, character, state});
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    held &= ~it->flag;
    events.push_back({false, it->key, 0, held});
  }
  return events;
}

inline std::vector<KeyCase> ConsoleKeyCases() {
  std::vector<KeyCase> cases;
  auto add = [&](std::string name, std::vector<ConsoleKeyEvent> events,
                 std::vector<std::string> keys) {
    cases.push_back({std::move(name), std::move(events), std::move(keys)});
  };
  auto ch = [](int code) { return std::vector<std::string>{"c" + std::to_string(code)}; };
  auto scan = [](int code) { return std::vector<std::string>{"s" + std::to_string(code)}; };
  const std::vector<std::string> none;

  // Characters, Ctrl-letters and the keys that type a control character.
  add("c", Press('C', 'c'), ch('c'));
  add("Shift-C", Press('C', 'C', kShift), ch('C'));
  add("Ctrl-A", Press('A', 1, kCtrl), ch(1));
  add("Ctrl-C (a key while processed input is off)", Press('C', 3, kCtrl), ch(3));
  add("Ctrl-Z", Press('Z', 26, kCtrl), ch(26));
  add("Ctrl-A without its character", Press('A', 0, kCtrl), ch(1));
  add("Ctrl-[", Press(0xDB, 27, kCtrl), ch(27));
  add("Enter", Press(vk::kReturn, '\r'), ch(13));
  add("Enter on the keypad", Press(vk::kReturn, '\r', kEnhanced), ch(13));
  add("Ctrl-Enter", Press(vk::kReturn, '\n', kCtrl), ch(10));
  add("Escape", Press(vk::kEscape, 27), ch(27));
  add("Escape without its character", Press(vk::kEscape, 0), ch(27));
  add("Backspace", Press(vk::kBack, 8), ch(8));
  add("Ctrl-Backspace", Press(vk::kBack, 0x7F, kCtrl), ch(0x7F));
  add("Tab", Press(vk::kTab, '\t'), ch(9));
  add("space", Press(vk::kSpace, ' '), ch(' '));
  add("Ctrl-space", Press(vk::kSpace, ' ', kCtrl), ch(' '));
  add("8 on the keypad with Num Lock", Press(0x68, '8'), ch('8'));
  add("e acute", Press(0, 0x00E9), ch(0x82));
  add("U umlaut", Press(0xBA, 0x00DC, kShift), ch(0x9A));
  add("box drawing double horizontal", Press(0, 0x2550), ch(0xCD));
  add("no-break space", Press(0, 0x00A0), ch(0xFF));
  add("AltGr-Q for @", Press('Q', '@', kAltGr), ch('@'));
  {
    // Alt held, 1 3 0 typed on the keypad: the character comes as Alt goes up.
    std::vector<ConsoleKeyEvent> events = {{true, vk::kMenu, 0, kAlt}};
    for (uint16_t digit : {uint16_t{0x61}, uint16_t{0x63}, uint16_t{0x60}}) {  // 1 3 0
      events.push_back({true, digit, 0, kAlt});
      events.push_back({false, digit, 0, kAlt});
    }
    events.push_back({false, vk::kMenu, 0x00E9, 0});
    add("Alt and 130 on the keypad", events, ch(0x82));
  }

  // F1..F12 alone and with Shift, Ctrl or Alt.
  struct Scans {
    int plain, shift, ctrl, alt;
  };
  const Scans scans[12] = {{59, 84, 94, 104},  {60, 85, 95, 105},    {61, 86, 96, 106},
                           {62, 87, 97, 107},  {63, 88, 98, 108},    {64, 89, 99, 109},
                           {65, 90, 100, 110}, {66, 91, 101, 111},   {67, 92, 102, 112},
                           {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140}};
  for (int n = 0; n < 12; ++n) {
    const uint16_t key = static_cast<uint16_t>(vk::kF1 + n);
    const std::string name = "F" + std::to_string(n + 1);
    add(name, Press(key, 0), scan(scans[n].plain));
    add("Shift-" + name, Press(key, 0, kShift), scan(scans[n].shift));
    add("Ctrl-" + name, Press(key, 0, kCtrl), scan(scans[n].ctrl));
    add("Alt-" + name, Press(key, 0, kAlt), scan(scans[n].alt));
    add("Ctrl-Shift-" + name, Press(key, 0, kCtrl | kShift), none);
  }

  // The cursor and editing keys, grey or on the keypad, and with Ctrl.
  struct Cursor {
    const char* name;
    uint16_t key;
    int plain;
    int ctrl;  // 0: not reported with Ctrl
  };
  for (const Cursor& c : {Cursor{"Home", vk::kHome, 71, 119}, Cursor{"Up", vk::kUp, 72, 0},
                          Cursor{"PgUp", vk::kPrior, 73, 132}, Cursor{"Left", vk::kLeft, 75, 115},
                          Cursor{"Right", vk::kRight, 77, 116}, Cursor{"End", vk::kEnd, 79, 117},
                          Cursor{"Down", vk::kDown, 80, 0}, Cursor{"PgDn", vk::kNext, 81, 118},
                          Cursor{"Ins", vk::kInsert, 82, 0}, Cursor{"Del", vk::kDelete, 83, 0}}) {
    add(std::string(c.name) + " on the keypad", Press(c.key, 0), scan(c.plain));
    add(std::string("grey ") + c.name, Press(c.key, 0, kEnhanced), scan(c.plain));
    add(std::string("Ctrl-") + c.name, Press(c.key, 0, kCtrl | kEnhanced),
        c.ctrl != 0 ? scan(c.ctrl) : none);
    add(std::string("Shift-") + c.name, Press(c.key, 0, kShift | kEnhanced), none);
    add(std::string("Alt-") + c.name, Press(c.key, 0, kAlt | kEnhanced), none);
  }
  add("Ctrl-PrtSc", Press(vk::kSnapshot, 0, kCtrl | kEnhanced), scan(114));
  add("PrtSc", Press(vk::kSnapshot, 0, kEnhanced), none);
  add("Shift-Tab", Press(vk::kTab, '\t', kShift), scan(15));
  add("Ctrl-Tab", Press(vk::kTab, '\t', kCtrl), none);
  add("Ctrl-2", Press('2', 0, kCtrl), scan(3));
  add("Ctrl-Shift-2 (a terminal's NUL)", Press('2', 0, kCtrl | kShift), scan(3));
  add("Ctrl-1", Press('1', 0, kCtrl), none);

  // Alt with letters, digits, minus and equals.
  const int letterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    add(std::string("Alt-") + letter,
        Press(static_cast<uint16_t>(letter), static_cast<char16_t>(letter + 32), kAlt),
        scan(letterScans[i]));
  }
  add("Alt-Shift-A", Press('A', 'A', kAlt | kShift), scan(30));
  for (int digit = 0; digit <= 9; ++digit) {
    add("Alt-" + std::to_string(digit),
        Press(static_cast<uint16_t>('0' + digit), static_cast<char16_t>('0' + digit), kAlt),
        scan(digit == 0 ? 129 : 119 + digit));
  }
  add("Alt-minus", Press(vk::kOemMinus, '-', kAlt), scan(130));
  add("Alt-equals", Press(vk::kOemPlus, '=', kAlt), scan(131));
  add("Alt-semicolon", Press(0xBA, ';', kAlt), none);
  add("Alt-Enter", Press(vk::kReturn, '\r', kAlt), none);
  add("Alt-Backspace", Press(vk::kBack, 8, kAlt), none);

  // Keys that a PC keyboard does not report.
  add("Ctrl-Alt-A", Press('A', 0, kCtrl | kAlt), none);
  add("euro sign", Press(0, 0x20AC), none);
  add("a lone surrogate", Press(0, 0xD83D), none);
  add("Caps Lock", Press(0x14, 0), none);
  add("Windows key", Press(0x5B, 0, kEnhanced), none);
  add("keypad 5 without Num Lock", Press(0x0C, 0), none);
  add("an unknown terminal sequence", Press(0, 0), none);
  return cases;
}

}  // namespace testsupport
