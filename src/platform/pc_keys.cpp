#include "platform/pc_keys.h"

namespace platform {

namespace {

constexpr int kShift = TERMKEY_KEYMOD_SHIFT;
constexpr int kAlt = TERMKEY_KEYMOD_ALT;
constexpr int kCtrl = TERMKEY_KEYMOD_CTRL;

bool Char(uint8_t code, PcKey* pc) {
  *pc = PcKey{code, 0};
  return true;
}

bool Extended(uint8_t scan, PcKey* pc) {
  *pc = PcKey{0, scan};
  return true;
}

// Scan codes of the letter keys, a to z, as Alt-letter reports them.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool FunctionKey(int number, int mods, PcKey* pc) {
  // Terminfo names the modified function keys of xterm-like terminals as
  // further function keys, twelve at a time: F13-F24 are Shift-F1..F12,
  // F25-F36 Ctrl, F37-F48 Ctrl-Shift, F49-F60 Alt, F61-F72 Alt-Shift.
  static constexpr int kGroupMods[6] = {0, kShift, kCtrl, kCtrl | kShift, kAlt, kAlt | kShift};
  if (number < 1 || number > 72) return false;
  mods |= kGroupMods[(number - 1) / 12];
  int n = (number - 1) % 12 + 1;  // 1..12
  int low = 0;                    // scan code of F1 in this row, for F1..F10
  int high = 0;                   // scan code of F11 in this row
  switch (mods) {
    case 0:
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
      return false;
  }
  return Extended(static_cast<uint8_t>(n <= 10 ? low + n - 1 : high + n - 11), pc);
}

bool SymbolKey(TermKeySym sym, int mods, PcKey* pc) {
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
      // Many terminals send the Find and Select sequences for Home and End.
      case TERMKEY_SYM_HOME:
      case TERMKEY_SYM_FIND:
        return Extended(71, pc);
      case TERMKEY_SYM_UP:
        return Extended(72, pc);
      case TERMKEY_SYM_PAGEUP:
        return Extended(73, pc);
      case TERMKEY_SYM_LEFT:
        return Extended(75, pc);
      case TERMKEY_SYM_RIGHT:
        return Extended(77, pc);
      case TERMKEY_SYM_END:
      case TERMKEY_SYM_SELECT:
        return Extended(79, pc);
      case TERMKEY_SYM_DOWN:
        return Extended(80, pc);
      case TERMKEY_SYM_PAGEDOWN:
        return Extended(81, pc);
      case TERMKEY_SYM_INSERT:
        return Extended(82, pc);
      case TERMKEY_SYM_DELETE:
        return Extended(83, pc);
      default:
        return false;
    }
  }
  if (mods == kCtrl) {
    switch (sym) {
      case TERMKEY_SYM_SPACE:
        return Extended(3, pc);
      case TERMKEY_SYM_PRINT:
        return Extended(114, pc);
      case TERMKEY_SYM_LEFT:
        return Extended(115, pc);
      case TERMKEY_SYM_RIGHT:
        return Extended(116, pc);
      case TERMKEY_SYM_END:
      case TERMKEY_SYM_SELECT:
        return Extended(117, pc);
      case TERMKEY_SYM_PAGEDOWN:
        return Extended(118, pc);
      case TERMKEY_SYM_HOME:
      case TERMKEY_SYM_FIND:
        return Extended(119, pc);
      case TERMKEY_SYM_PAGEUP:
        return Extended(132, pc);
      default:
        return false;
    }
  }
  if (mods == kShift && sym == TERMKEY_SYM_TAB) return Extended(15, pc);
  return false;
}

bool CharacterKey(long cp, int mods, PcKey* pc) {
  if (cp < 0 || cp > 0xFF) return false;  // only bytes come from a raw decoder
  if (mods == 0) return Char(static_cast<uint8_t>(cp), pc);
  if (mods == kCtrl) {
    // The decoder reports the control bytes as Ctrl and the character 40h
    // above them (letters in lower case); NUL comes as Ctrl-Space.
    if (cp == ' ' || cp == '@' || cp == '2') return Extended(3, pc);
    if (cp >= 'a' && cp <= 'z') return Char(static_cast<uint8_t>(cp - 'a' + 1), pc);
    if (cp >= '[' && cp <= '_') return Char(static_cast<uint8_t>(cp - 0x40), pc);
    return false;
  }
  if (mods == kAlt) {
    if (cp >= 'a' && cp <= 'z') return Extended(kLetterScan[cp - 'a'], pc);
    if (cp >= 'A' && cp <= 'Z') return Extended(kLetterScan[cp - 'A'], pc);
    if (cp >= '1' && cp <= '9') return Extended(static_cast<uint8_t>(120 + cp - '1'), pc);
    if (cp == '0') return Extended(129, pc);
    if (cp == '-') return Extended(130, pc);
    if (cp == '=') return Extended(131, pc);
    return false;
  }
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
