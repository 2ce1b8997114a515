// Powers of five as 128-bit binary significands, the scaling factors of the
// record text of a real (10^t = 5^t * 2^t, so only the powers of five need a
// table).
#pragma once

#include <cstdint>

namespace textio::detail {

struct Pow5Entry {
  uint64_t hi;   // bits 127..64 of the significand (bit 127 always set)
  uint64_t lo;   // bits 63..0
  int16_t log2;  // floor(log2(5^t)): 5^t ~ (hi:lo) * 2^(log2 - 127)
};

// The scales that bring every finite double's 16 digits into place: from
// 10^-293 for the largest double to 10^339 for the smallest denormal.
inline constexpr int kPow5Min = -293;
inline constexpr int kPow5Max = 339;

// kPow5[t - kPow5Min] is the entry of 5^t. The entries 0..55 are exact; the
// others are truncated toward zero, so they are low by less than one unit of
// the 128th bit.
extern const Pow5Entry kPow5[kPow5Max - kPow5Min + 1];

}  // namespace textio::detail
