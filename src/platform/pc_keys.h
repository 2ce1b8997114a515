// Terminal key presses as PC key presses.
//
// A terminal sends a key either as one byte or as an escape sequence;
// libtermkey decodes both through the terminal's terminfo entry. This module
// turns its keys into what a PC keyboard reports for the same key: a
// character code, or 0 and a scan code for an extended key. Keys that a PC
// keyboard would not report (Shift-arrows, mouse reports, unknown sequences)
// have no PC key and are discarded.
#pragma once

#include <termkey.h>

#include <cstdint>
#include <string_view>

#include "platform/console_device.h"

namespace platform {

// The PC key for a decoded terminal key; false when a PC keyboard would not
// report that key press.
bool PcKeyFromTermKey(const TermKeyKey& key, PcKey* pc);

// Decodes the bytes read from a terminal into PC keys, without waiting: a
// lone Escape is told from the start of a sequence by the time that passes
// before the rest arrives (termkey's wait time).
class KeyDecoder {
 public:
  // `term` names the terminfo entry (nullptr or unknown: the common escape
  // sequences only).
  explicit KeyDecoder(const char* term);
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  void Push(std::string_view bytes);

  // The next PC key of the bytes pushed so far, discarding keys that have
  // none. `nowMs` is a monotonic clock in milliseconds: an incomplete
  // sequence that has waited the wait time is taken as the keys it holds.
  KeyPoll Next(PcKey* key, int64_t nowMs);

  // True while an incomplete sequence waits for more bytes.
  bool Pending() const { return pendingSinceMs_ >= 0; }
  // Milliseconds until an incomplete sequence is taken as it is.
  int64_t WaitTimeMs() const;

  // Forgets every byte pushed and not yet taken.
  void Discard();

 private:
  TermKey* termKey_ = nullptr;
  int64_t pendingSinceMs_ = -1;
};

}  // namespace platform
