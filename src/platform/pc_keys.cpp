#include "platform/pc_keys.h"

#include <optional>

#include "platform/pc_scan_codes.h"

namespace platform {

namespace {

constexpr int kShift = TERMKEY_KEYMOD_SHIFT;
constexpr int kAlt = TERMKEY_KEYMOD_ALT;
constexpr int kCtrl = TERMKEY_KEYMOD_CTRL;

bool Char(uint8_t code, PcKey* pc) {
  *pc = PcKey{code, 0};
  return true;
}

// The modifiers of a decoded key as a PC key's.
int ScanModifiers(int mods) {
  return ((mods & kShift) != 0 ? pcscan::kShift : 0) | ((mods & kCtrl) != 0 ? pcscan::kCtrl : 0) |
         ((mods & kAlt) != 0 ? pcscan::kAlt : 0);
}

// An extended key; a scan code of 0 is a key press a PC does not report.
bool Extended(uint8_t scan, PcKey* pc) {
  if (scan == 0) return false;
  *pc = PcKey{0, scan};
  return true;
}

bool FunctionKey(int number, int mods, PcKey* pc) {
  // Terminfo names the modified function keys of xterm-like terminals as
  // further function keys, twelve at a time: F13-F24 are Shift-F1..F12,
  // F25-F36 Ctrl, F37-F48 Ctrl-Shift, F49-F60 Alt, F61-F72 Alt-Shift.
  static constexpr int kGroupMods[6] = {0, kShift, kCtrl, kCtrl | kShift, kAlt, kAlt | kShift};
  if (number < 1 || number > 72) return false;
  mods |= kGroupMods[(number - 1) / 12];
  return Extended(pcscan::FunctionKey((number - 1) % 12 + 1, ScanModifiers(mods)), pc);
}

// The cursor or editing key a key symbol stands for.
std::optional<pcscan::CursorKey> CursorKeyOf(TermKeySym sym) {
  using pcscan::CursorKey;
  switch (sym) {
    // Many terminals send the Find and Select sequences for Home and End.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      return CursorKey::kHome;
    case TERMKEY_SYM_UP:
      return CursorKey::kUp;
    case TERMKEY_SYM_PAGEUP:
      return CursorKey::kPageUp;
    case TERMKEY_SYM_LEFT:
      return CursorKey::kLeft;
    case TERMKEY_SYM_RIGHT:
      return CursorKey::kRight;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      return CursorKey::kEnd;
    case TERMKEY_SYM_DOWN:
      return CursorKey::kDown;
    case TERMKEY_SYM_PAGEDOWN:
      return CursorKey::kPageDown;
    case TERMKEY_SYM_INSERT:
      return CursorKey::kInsert;
    case TERMKEY_SYM_DELETE:
      return CursorKey::kDelete;
    case TERMKEY_SYM_PRINT:
      return CursorKey::kPrintScreen;
    default:
      return std::nullopt;
  }
}

bool SymbolKey(TermKeySym sym, int mods, PcKey* pc) {
  if (std::optional<pcscan::CursorKey> cursor = CursorKeyOf(sym)) {
    return Extended(pcscan::CursorKeyScan(*cursor, ScanModifiers(mods)), pc);
  }
  if (mods == 0) {
    switch (sym) {
      case TERMKEY_SYM_BACKSPACE:
      case TERMKEY_SYM_DEL:
        return Char(8, pc);
      case TERMKEY_SYM_TAB:
        return Char(9, pc);
      case TERMKEY_SYM_ENTER:
      case TERMKEY_SYM_KPENTER:
        return Char(13, pc);
      case TERMKEY_SYM_ESCAPE:
        return Char(27, pc);
      case TERMKEY_SYM_SPACE:
        return Char(' ', pc);
      default:
        return false;
    }
  }
  if (mods == kCtrl && sym == TERMKEY_SYM_SPACE) return Extended(pcscan::kNulKey, pc);
  if (mods == kShift && sym == TERMKEY_SYM_TAB) return Extended(pcscan::kShiftTab, pc);
  return false;
}

bool CharacterKey(long cp, int mods, PcKey* pc) {
  if (cp < 0 || cp > 0xFF) return false;  // only bytes come from a raw decoder
  if (mods == 0) return Char(static_cast<uint8_t>(cp), pc);
  if (mods == kCtrl) {
    // The decoder reports the control bytes as Ctrl and the character 40h
    // above them (letters in lower case); NUL comes as Ctrl-Space.
    if (cp == ' ' || cp == '@' || cp == '2') return Extended(pcscan::kNulKey, pc);
    if (cp >= 'a' && cp <= 'z') return Char(static_cast<uint8_t>(cp - 'a' + 1), pc);
    if (cp >= '[' && cp <= '_') return Char(static_cast<uint8_t>(cp - 0x40), pc);
    return false;
  }
  if (mods == kAlt) return cp < 0x80 && Extended(pcscan::AltKey(static_cast<char>(cp)), pc);
  // A raw byte from 80h to 9Fh is reported as Ctrl-Alt and the byte 40h
  // lower; it is a character like any other byte.
  if (mods == (kCtrl | kAlt) && cp >= 0x40 && cp <= 0x5F) {
    return Char(static_cast<uint8_t>(cp + 0x40), pc);
  }
  return false;
}

}  // namespace

bool PcKeyFromTermKey(const TermKeyKey& key, PcKey* pc) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      return CharacterKey(key.code.codepoint, key.modifiers, pc);
    case TERMKEY_TYPE_FUNCTION:
      return FunctionKey(key.code.number, key.modifiers, pc);
    case TERMKEY_TYPE_KEYSYM:
      return SymbolKey(key.code.sym, key.modifiers, pc);
    default:  // mouse, position and mode reports, unknown sequences
      return false;
  }
}

KeyDecoder::KeyDecoder(const char* term) {
  constexpr int kFlags = TERMKEY_FLAG_RAW | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP;
  // Without TERM (termkey cannot take none) or with an unknown one, the
  // decoder still knows the common ANSI sequences.
  if (term != nullptr && *term != '\0') termKey_ = termkey_new_abstract(term, kFlags);
  if (termKey_ == nullptr) termKey_ = termkey_new_abstract("vt100", kFlags);
}

KeyDecoder::~KeyDecoder() {
  if (termKey_ != nullptr) termkey_destroy(termKey_);
}

void KeyDecoder::Push(std::string_view bytes) {
  if (termKey_ == nullptr) return;
  while (!bytes.empty()) {
    size_t taken = termkey_push_bytes(termKey_, bytes.data(), bytes.size());
    if (taken == 0 || taken == static_cast<size_t>(-1)) return;  // buffer full: drop the rest
    bytes.remove_prefix(taken);
  }
}

int64_t KeyDecoder::WaitTimeMs() const {
  return termKey_ == nullptr ? 0 : termkey_get_waittime(termKey_);
}

KeyPoll KeyDecoder::Next(PcKey* key, int64_t nowMs) {
  if (termKey_ == nullptr) return KeyPoll::kNone;
  for (;;) {
    TermKeyKey decoded;
    TermKeyResult result = termkey_getkey(termKey_, &decoded);
    if (result == TERMKEY_RES_AGAIN) {
      if (pendingSinceMs_ < 0) pendingSinceMs_ = nowMs;
      if (nowMs - pendingSinceMs_ < WaitTimeMs()) return KeyPoll::kNone;
      result = termkey_getkey_force(termKey_, &decoded);
    }
    pendingSinceMs_ = -1;
    if (result != TERMKEY_RES_KEY) return KeyPoll::kNone;
    if (PcKeyFromTermKey(decoded, key)) return KeyPoll::kKey;
  }
}

void KeyDecoder::Discard() {
  if (termKey_ == nullptr) return;
  TermKeyKey decoded;
  while (termkey_getkey_force(termKey_, &decoded) == TERMKEY_RES_KEY) {
  }
  pendingSinceMs_ = -1;
}

}  // namespace platform
