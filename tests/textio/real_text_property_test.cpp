// Random checks of both conversions against independent references: the
// record text against an exact rational computation of its 16 digits, and
// the reading against the standard library's correctly rounded reader.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "big_uint.h"
#include "textio/real_text.h"

namespace {

// `text` with a blank in front, which must read as the text itself.
std::string Blank(std::string_view text) {
  std::string blanked(1, ' ');
  blanked.append(text);
  return blanked;
}

using realtexttest::BigUint;
using textio::ParseReal;
using textio::RealText;

constexpr uint64_t kTenTo15 = 1'000'000'000'000'000;
constexpr uint64_t kTenTo16 = 10'000'000'000'000'000;

const std::vector<BigUint>& PowersOfFive() {
  static const std::vector<BigUint> powers = [] {
    std::vector<BigUint> p;
    p.push_back(BigUint(1));
    for (int i = 1; i <= 420; ++i) p.push_back(p.back() * 5);
    return p;
  }();
  return powers;
}

BigUint Pow5(int n) {
  return PowersOfFive().at(static_cast<size_t>(n));
}

// The digits that a record text stands for, as the 16-digit integer d and
// the power t with d = floor(|x| * 10^t + bias), read back from the text.
struct TextDigits {
  uint64_t d = 0;
  int t = 0;
  int n = 0;     // significant digits written
  int last = 0;  // power of ten of the last one
  bool exponentForm = false;
};

::testing::AssertionResult DecodeText(const std::string& text, TextDigits& out) {
  if (text.size() < 2 || text.size() > 23) return ::testing::AssertionFailure() << "length";
  std::string digits;
  int fractionDigits = 0;
  bool point = false;
  size_t i = 1;
  for (; i < text.size() && text[i] != 'D'; ++i) {
    if (text[i] == '.') {
      if (point) return ::testing::AssertionFailure() << "two points";
      point = true;
    } else if (text[i] >= '0' && text[i] <= '9') {
      digits += text[i];
      if (point) ++fractionDigits;
    } else {
      return ::testing::AssertionFailure() << "bad byte";
    }
  }
  int exponent = 0;
  out.exponentForm = i < text.size();
  if (out.exponentForm) {
    if (i + 4 > text.size() || (text[i + 1] != '+' && text[i + 1] != '-')) {
      return ::testing::AssertionFailure() << "bad exponent";
    }
    const std::string expDigits = text.substr(i + 2);
    if (expDigits.size() != 2 && !(expDigits.size() == 3 && expDigits[0] != '0')) {
      return ::testing::AssertionFailure() << "exponent digits";
    }
    exponent = std::stoi(expDigits) * (text[i + 1] == '-' ? -1 : 1);
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return ::testing::AssertionFailure() << "no digit";
  // Trailing zeros of the integer digits of a fixed form are not digits of
  // the number; the significant digits themselves never end in zero.
  int last = exponent - fractionDigits;
  while (digits.back() == '0') {
    if (point || out.exponentForm) return ::testing::AssertionFailure() << "trailing zero";
    digits.pop_back();
    ++last;
  }
  digits = digits.substr(first);
  out.n = static_cast<int>(digits.size());
  if (out.n > 16) return ::testing::AssertionFailure() << "more than 16 digits";
  if (out.exponentForm && (digits.size() > 1) != point) {
    return ::testing::AssertionFailure() << "point in exponent form";
  }
  if (out.exponentForm) last = exponent - (out.n - 1);
  out.last = last;
  out.d = std::stoull(digits);
  for (int k = out.n; k < 16; ++k) out.d *= 10;
  out.t = -(last - (16 - out.n));
  return ::testing::AssertionSuccess();
}

// |x| * 10^t and the bias 922 * 10^16 / 2^64, both multiplied by one common
// scale Q = 2^z * 5^w that makes them whole.
struct Scaled {
  BigUint x, bias, unit;  // x * Q, bias * Q, Q
};

Scaled ScaleExactly(uint64_t m, int e, int t) {
  const int w = t < 0 ? -t : 0;
  const int z = std::max(0, -(e + t)) + 47;
  Scaled s;
  s.x = Pow5(t + w) * m;
  s.x.ShiftLeft(e + t + z);
  s.bias = Pow5(16 + w) * 461;
  s.bias.ShiftLeft(z - 47);
  s.unit = Pow5(w);
  s.unit.ShiftLeft(z);
  return s;
}

// Whether floor(sum / unit) is d.
bool FloorIs(const BigUint& sum, const BigUint& unit, uint64_t d) {
  BigUint next = unit * d;
  next.Add(unit);
  return !(sum < unit * d) && sum < next;
}

// Checks the text of x exactly, counting and reporting a failure.
void CheckText(double x, uint64_t& failures) {
  const std::string text = RealText(x);
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const char sign = (bits >> 63) != 0 && x != 0 ? '-' : ' ';
  auto fail = [&](const char* what) {
    if (++failures <= 10) {
      ADD_FAILURE() << what << ": RealText(" << std::hexfloat << x << std::defaultfloat << " = "
                    << x << ") = \"" << text << "\"";
    }
  };
  if (text[0] != sign) return fail("sign position");
  if (x == 0) return text == " 0" ? void() : fail("zero");
  TextDigits digits;
  if (!DecodeText(text, digits)) return fail("malformed text");
  if (digits.d < kTenTo15 || digits.d >= kTenTo16) return fail("not 16 digits");
  const bool fixed = std::abs(digits.last) <= 16 && digits.n + digits.last <= 16;
  if (fixed == digits.exponentForm) return fail("fixed or exponent form");

  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  // d = floor(|x| * 10^t + bias), and the next smaller power of the scale
  // would already have reached 17 digits: floor(10 |x| 10^t + bias) >= 10^16.
  const Scaled s = ScaleExactly(m, e, digits.t);
  BigUint sum = s.x;
  sum.Add(s.bias);
  if (!FloorIs(sum, s.unit, digits.d)) return fail("digits");
  BigUint tenSum = s.x * 10;
  tenSum.Add(s.bias);
  if (tenSum < s.unit * kTenTo16) return fail("scale");
}

double RandomDouble(std::mt19937_64& random) {
  const uint64_t r = random();
  const int kind = static_cast<int>(r % 100);
  const uint64_t sign = (random() & 1) << 63;
  for (;;) {
    double v;
    if (kind < 60) {
      v = std::bit_cast<double>(random());  // every binary exponent alike
    } else if (kind < 70) {
      v = std::bit_cast<double>(random() & ((uint64_t{1} << 52) - 1));  // denormals
    } else if (kind < 90) {
      // Short binary fractions: many lie exactly on or near a halfway point.
      const uint64_t m = random() >> (11 + random() % 40);
      v = std::ldexp(static_cast<double>(m), static_cast<int>(random() % 70) - 60);
    } else {
      // Exactly halfway at the 17th digit.
      const uint64_t d = kTenTo15 + random() % (4'503'599'627'370'496 - kTenTo15);
      v = static_cast<double>(d) + 0.5;
      v *= std::ldexp(1.0, -static_cast<int>(random() % 8));
    }
    if (!std::isfinite(v)) continue;
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) | sign);
  }
}

// Every value is decided exactly: none is too close to a rounding boundary.
TEST(RealTextPropertyTest, AgreesWithExactRoundingTo16Digits) {
  std::mt19937_64 random(0x5EA1);
  constexpr int kSamples = 1'000'000;
  uint64_t failures = 0;
  for (int i = 0; i < kSamples; ++i) CheckText(RandomDouble(random), failures);
  EXPECT_EQ(failures, 0u);
  std::cout << "RealText: " << kSamples << " values, each checked exactly\n";
}

// The exact cases the random values can miss: the digits 16 decimal places
// from an exact tie, on both sides of it, and a remainder past the 16th digit
// of exactly 1 - 922 * 2^-64 of a unit (rounds up) and of 2^-48 less (does
// not).
TEST(RealTextPropertyTest, ExactReferenceDecidesKnownTies) {
  uint64_t failures = 0;
  for (double v : {1234567890123456.5, 0.5, 2.5e-10, 4503599627370495.5, 1e-305, 1e23,
                   0.6920697880343955, 0.00010012817382812495, 1.0118381644419955e-05}) {
    CheckText(v, failures);
  }
  EXPECT_EQ(failures, 0u);
}

// ---------------------------------------------------------------- reading

// A decimal text of 1 to 18 significant digits for ParseReal, and the same
// number as the standard reader takes it (no "+", "E" for "D", no blanks).
struct TextPair {
  std::string forParse;
  std::string standard;
};

TextPair RandomDecimalText(std::mt19937_64& random) {
  const int digits = 1 + static_cast<int>(random() % 18);
  std::string significand;
  significand += static_cast<char>('1' + random() % 9);
  for (int i = 1; i < digits; ++i) significand += static_cast<char>('0' + random() % 10);
  // The power of ten of the first digit: mostly within the range of reals,
  // now and then beyond either end.
  int lead;
  if (random() % 4000 == 0) {
    lead = 300 + static_cast<int>(random() % 30);
  } else {
    lead = -345 + static_cast<int>(random() % 654);
  }
  std::string body;
  const int form = static_cast<int>(random() % 3);
  if (form == 0 && lead >= -8 && lead < 18) {
    // Plain decimal with a point where the number needs it.
    if (lead < 0) {
      body = "." + std::string(static_cast<size_t>(-lead - 1), '0') + significand;
    } else if (lead + 1 >= digits) {
      body = significand + std::string(static_cast<size_t>(lead + 1 - digits), '0');
      if (random() % 2 == 0) body += '.';
    } else {
      body = significand.substr(0, static_cast<size_t>(lead + 1)) + "." +
             significand.substr(static_cast<size_t>(lead + 1));
    }
  } else {
    // d.ddd, or leading zeros and a point somewhere, with an exponent.
    const int pointAfter = static_cast<int>(random() % static_cast<uint64_t>(digits + 1));
    std::string zeros(random() % 4, '0');
    body = zeros + significand.substr(0, static_cast<size_t>(pointAfter)) + "." +
           significand.substr(static_cast<size_t>(pointAfter));
    const int exponent = lead - (pointAfter - 1);
    body += "e" + std::to_string(exponent);
  }
  const char* sign = random() % 2 == 0 ? "" : (random() % 2 == 0 ? "-" : "+");
  TextPair pair;
  pair.standard = (sign[0] == '-' ? "-" : "") + body;
  const char letters[] = {'E', 'e', 'D', 'd'};
  std::string parse = std::string(sign) + body;
  for (char& c : parse) {
    if (c == 'e') c = letters[random() % 4];
  }
  // Now and then blanks, TABs, LFs and CRs inside the number.
  if (random() % 8 == 0) {
    const char blanks[] = {' ', '\t', '\n', '\r'};
    const size_t at = 1 + random() % parse.size();
    parse.insert(at, 1, blanks[random() % 4]);
  }
  pair.forParse = parse;
  return pair;
}

TEST(ParseRealPropertyTest, AgreesWithTheStandardReader) {
  std::mt19937_64 random(0x9A25E);
  constexpr int kSamples = 1'000'000;
  int failures = 0;
  int overflows = 0;
  int underflows = 0;
  int roundTrips = 0;
  for (int i = 0; i < kSamples; ++i) {
    TextPair pair;
    if (i % 4 == 3) {
      // The text of a record, read back.
      std::string text = RealText(RandomDouble(random));
      if (text[0] == ' ') text.erase(0, 1);
      pair.forParse = text;
      for (char& c : text) {
        if (c == 'D') c = 'E';
      }
      pair.standard = text;
      ++roundTrips;
    } else {
      pair = RandomDecimalText(random);
    }
    double expected = 0;
    const char* begin = pair.standard.data();
    const char* end = begin + pair.standard.size();
    const auto result = std::from_chars(begin, end, expected);
    bool expectOverflow = false;
    if (result.ec == std::errc::result_out_of_range) {
      // Out of range either way: the C reader gives the rounded denormal,
      // zero or the overflow.
      expected = std::strtod(pair.standard.c_str(), nullptr);
      expectOverflow = std::isinf(expected);
      (expectOverflow ? overflows : underflows)++;
    } else if (result.ec != std::errc() || result.ptr != end) {
      ADD_FAILURE() << "reference cannot read \"" << pair.standard << "\"";
      continue;
    }
    uint16_t error = 0;
    const double got = ParseReal(pair.forParse, error);
    // A blank in front changes nothing, to the bit.
    uint16_t blankedError = 0;
    const double blanked = ParseReal(Blank(pair.forParse), blankedError);
    if (std::bit_cast<uint64_t>(blanked) != std::bit_cast<uint64_t>(got) || blankedError != error) {
      if (++failures <= 10) {
        ADD_FAILURE() << "\"" << pair.forParse << "\" gave " << std::hexfloat << got
                      << " but with a blank in front " << blanked;
      }
    }
    if (error == 0) {
      if (expectOverflow || std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(expected)) {
        if (++failures <= 10) {
          ADD_FAILURE() << "\"" << pair.forParse << "\" gave " << std::hexfloat << got
                        << ", reference " << expected;
        }
      }
    } else if (!expectOverflow || error != 6) {
      if (++failures <= 10) {
        ADD_FAILURE() << "\"" << pair.forParse << "\" failed with " << error;
      }
    }
  }
  std::cout << "ParseReal: " << kSamples << " texts (" << roundTrips << " record texts), "
            << overflows << " overflows, " << underflows << " underflows, 0 skipped\n";
  EXPECT_EQ(failures, 0);
  EXPECT_GT(overflows, 0);
  EXPECT_GT(underflows, 0);
}

}  // namespace
