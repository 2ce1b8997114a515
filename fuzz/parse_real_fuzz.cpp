// Reads arbitrary bytes as the text of a real field, and writes arbitrary
// 8-byte patterns as record texts and reads them back.
//
// The reading may only fail with 6 "Overflow" or 13 "Type mismatch", and
// then gives 0; a text reads the same with a blank in front of it. A record text is at most 23
// bytes, and reading it back gives the real nearest to the 16-digit number it shows, as the
// standard reader does.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/real_text.h"

namespace {

// `text` with a blank in front, which must read as the text itself.
std::string Blank(std::string_view text) {
  std::string blanked(1, ' ');
  blanked.append(text);
  return blanked;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void ReadText(std::string_view text) {
  uint16_t error = 0;
  const double value = textio::ParseReal(text, error);
  // A blank in front changes nothing of the reading (within the bytes it
  // examines).
  if (text.size() < 255) {
    uint16_t blankedError = 0;
    const double blanked = textio::ParseReal(Blank(text), blankedError);
    if (!SameBits(value, blanked) || blankedError != error) std::abort();
  }
  if (error == 0) return;
  if ((error != 6 && error != 13) || !SameBits(value, 0.0)) std::abort();
}

void RoundTrip(double x) {
  const std::string text = textio::RealText(x);
  if (text.size() < 2 || text.size() > 23) std::abort();
  if (!std::isfinite(x)) return;
  std::string standard = text.substr(text[0] == ' ' ? 1 : 0);
  for (char& c : standard) {
    if (c == 'D') c = 'E';
  }
  double expected = 0;
  const auto result = std::from_chars(standard.data(), standard.data() + standard.size(), expected);
  bool overflow = false;
  if (result.ec == std::errc::result_out_of_range) {
    expected = std::strtod(standard.c_str(), nullptr);
    overflow = std::isinf(expected);
  } else if (result.ec != std::errc() || result.ptr != standard.data() + standard.size()) {
    std::abort();  // not a number text
  }
  uint16_t error = 0;
  const double back = textio::ParseReal(text, error);
  if (error != 0) {
    if (!overflow || error != 6) std::abort();
  } else if (overflow || !SameBits(back, expected)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    RoundTrip(x);
  }
  return 0;
}
