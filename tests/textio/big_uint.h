// A small unsigned big integer for the tests' exact reference computations:
// products of a 64-bit number with powers of two and five, sums and
// comparisons. Fixed capacity, no allocation; slow and simple on purpose.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace realtexttest {

// The value is held in 64-bit limbs, lowest first, with size_ counting those in use. The top limb
// in use is never 0, and zero has size_ 0; Compare relies on this.
class BigUint {
 public:
  static constexpr int kLimbs = 32;  // 2048 bits

  BigUint() = default;
  explicit BigUint(uint64_t v) {
    limbs_[0] = v;
    size_ = v != 0 ? 1 : 0;
  }

  BigUint& MulSmall(uint64_t f) {
    unsigned __int128 carry = 0;
    for (int i = 0; i < size_; ++i) {
      // Cannot overflow: (2^64-1)^2 plus a carry of at most 2^64-1 stays below 2^128.
      carry += static_cast<unsigned __int128>(limbs_[i]) * f;
      limbs_[i] = static_cast<uint64_t>(carry);
      carry >>= 64;
    }
    if (carry != 0) Push(static_cast<uint64_t>(carry));
    // Matters when f is 0, which leaves limbs that are all zero.
    Trim();
    return *this;
  }

  BigUint& ShiftLeft(int bits) {
    if (size_ == 0 || bits == 0) return *this;
    const int words = bits / 64;
    const int rest = bits % 64;
    // Checked before any limb changes, and asks for a spare limb even if no bits spill over: 1
    // shifted by 1983 passes (1+30+1 = 32), by 1984 throws (1+31+1 = 33).
    if (size_ + words + 1 > kLimbs) throw std::overflow_error("BigUint capacity");
    // Goes from the top down because source and target overlap.
    for (int i = size_ - 1; i >= 0; --i) limbs_[i + words] = limbs_[i];
    std::fill(limbs_.begin(), limbs_.begin() + words, 0);
    size_ += words;
    // With rest 0 the right shift below would be by 64, which is undefined.
    if (rest != 0) {
      uint64_t carry = 0;
      for (int i = words; i < size_; ++i) {
        const uint64_t next = limbs_[i] >> (64 - rest);
        limbs_[i] = (limbs_[i] << rest) | carry;
        carry = next;
      }
      if (carry != 0) Push(carry);
    }
    return *this;
  }

  BigUint& Add(const BigUint& other) {
    const int n = std::max(size_, other.size_);
    if (n + 1 > kLimbs) throw std::overflow_error("BigUint capacity");
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      // Both limbs are read before the write and size_ changes after the loop, so adding a number
      // to itself works.
      const uint64_t a = i < size_ ? limbs_[i] : 0;
      const uint64_t b = i < other.size_ ? other.limbs_[i] : 0;
      const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + carry;
      limbs_[i] = static_cast<uint64_t>(sum);
      carry = static_cast<uint64_t>(sum >> 64);
    }
    size_ = n;
    if (carry != 0) Push(carry);
    return *this;
  }

  friend int Compare(const BigUint& a, const BigUint& b) {
    // Without leading zero limbs, more limbs means a larger number.
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator<(const BigUint& a, const BigUint& b) { return Compare(a, b) < 0; }

 private:
  void Push(uint64_t v) {
    if (size_ >= kLimbs) throw std::overflow_error("BigUint capacity");
    limbs_[size_++] = v;
  }
  void Trim() {
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }

  std::array<uint64_t, kLimbs> limbs_{};
  int size_ = 0;
};

// Takes a by value, so the caller's operand keeps its value.
inline BigUint operator*(BigUint a, uint64_t f) {
  return a.MulSmall(f);
}

}  // namespace realtexttest
