// Powers of five as 128-bit binary significands, the scaling factors of the
// real number conversions (10^t = 5^t * 2^t, so only the powers of five need
// a table).
#pragma once

#include <cstdint>

namespace textio::detail {

struct Pow5Entry {
  uint64_t hi;   // bits 127..64 of the significand (bit 127 always set)
  uint64_t lo;   // bits 63..0
  int16_t log2;  // floor(log2(5^t)): 5^t ~ (hi:lo) * 2^(log2 - 127)
};

inline constexpr int kPow5Min = -342;
inline constexpr int kPow5Max = 341;
// The entries 0..55 are exact; the others are truncated toward zero, so they
// are low by less than one unit of the 128th bit.
inline constexpr int kPow5ExactMax = 55;

// kPow5[t - kPow5Min] is the entry of 5^t.
extern const Pow5Entry kPow5[kPow5Max - kPow5Min + 1];

}  // namespace textio::detail
