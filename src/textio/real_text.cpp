// Real number text both ways.
//
// The writing scales by a power of ten with one 128-bit significand of a
// power of five from real_text_pow5.h (10^t = 5^t * 2^t) and 64-bit and
// 128-bit integer arithmetic only. Where the table entry is exact (5^0 to
// 5^55) the results are exact; elsewhere an entry is low by less than one
// unit of its 128th bit, so a result can differ from the exact one only when
// the scaled value lies within about 2^-69 of a unit of its last place from a
// rounding boundary.
//
// The reading keeps its own lexical rules (blanks inside the number, the "D"
// exponent, 18 significant digits, the "&" forms, the type marks) and leaves
// the decimal to binary rounding to std::from_chars, except where the digits
// and the power of ten are both exact doubles and one correctly rounded
// multiplication or division gives the same answer without building a text.
#include "textio/real_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "runtime/error_numbers.h"
#include "textio/real_text_pow5.h"

namespace textio {
namespace {

using detail::kPow5;
using detail::kPow5Min;
using detail::Pow5Entry;
using U128 = unsigned __int128;

constexpr size_t kExaminedBytes = 255;
constexpr int kSignificandDigits = 18;
constexpr uint64_t kMantissaMask = (uint64_t{1} << 52) - 1;

// A 192-bit unsigned integer, most significant word first.
struct U192 {
  uint64_t w2, w1, w0;
};

// m times the 128-bit significand of a power of five, exactly.
U192 MultiplyPow5(uint64_t m, const Pow5Entry& factor) {
  const U128 low = static_cast<U128>(m) * factor.lo;
  const U128 high = static_cast<U128>(m) * factor.hi;
  const U128 mid = (low >> 64) + static_cast<uint64_t>(high);
  return {static_cast<uint64_t>(high >> 64) + static_cast<uint64_t>(mid >> 64),
          static_cast<uint64_t>(mid), static_cast<uint64_t>(low)};
}

const Pow5Entry& Pow5(int t) {
  return kPow5[t - kPow5Min];
}

// ---------------------------------------------------------------- reading

bool IsBlankInNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The significand as read so far: up to 18 significant digits, and the power
// of ten of the last of them.
struct Significand {
  uint64_t value = 0;
  int digits = 0;
  int scale = 0;
};

// Bytes read 8 (or 4) at a time, as a word whose lowest byte is the first.
constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kTopBits = 0x8080808080808080;

uint64_t LoadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

uint32_t LoadQuarter(const char* p) {
  uint32_t quarter;
  std::memcpy(&quarter, p, sizeof quarter);
  if constexpr (std::endian::native == std::endian::big) quarter = __builtin_bswap32(quarter);
  return quarter;
}

// The top bit of each byte of `word` that is not a decimal digit. No sum
// carries into the next byte: each byte of (a & 7F7F...) + 7676... is at
// most F5h.
uint64_t NonDigitsIn(uint64_t word) {
  const uint64_t a = word ^ (0x30 * kEveryByte);  // a digit's value, below 10
  return (((a & 0x7F * kEveryByte) + 0x76 * kEveryByte) | a) & kTopBits;
}

// The top bit of each byte of `word` that is a point.
uint64_t PointsIn(uint64_t word) {
  const uint64_t x = word ^ ('.' * kEveryByte);  // zero where a point is
  return ~(((x & 0x7F * kEveryByte) + 0x7F * kEveryByte) | x) & kTopBits;
}

bool AreEightDigits(const char* p) {
  return NonDigitsIn(LoadWord(p)) == 0;
}

// The value of the 8 decimal digits of `word`, all combined at once: pairs,
// then groups of four, then the whole.
uint64_t EightDigitsValue(uint64_t word) {
  uint64_t v = word - 0x30 * kEveryByte;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
      32;
  return v & 0xFFFFFFFF;
}

// Reads the run of digits at text[i] into the significand: leading zeros are
// no digits of it but after the point move it like the others; digits past
// the 18th are dropped and before the point only move it.
void ScanDigits(std::string_view text, size_t& i, Significand& sig, bool afterPoint) {
  const char* p = text.data();
  const size_t n = text.size();
  if (sig.digits == 0) {
    while (i < n && p[i] == '0') {
      ++i;
      if (afterPoint) --sig.scale;
    }
  }
  while (sig.digits + 8 <= kSignificandDigits && i + 8 <= n && AreEightDigits(p + i)) {
    sig.value = sig.value * 100000000 + EightDigitsValue(LoadWord(p + i));
    sig.digits += 8;
    if (afterPoint) sig.scale -= 8;
    i += 8;
  }
  const size_t first = i;
  const size_t room = static_cast<size_t>(kSignificandDigits - sig.digits);
  for (; i < n && i - first < room; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d >= 10) break;
    sig.value = sig.value * 10 + d;
  }
  const int taken = static_cast<int>(i - first);
  sig.digits += taken;
  if (afterPoint) sig.scale -= taken;
  const size_t dropFrom = i;
  while (i < n && static_cast<unsigned char>(p[i]) - unsigned{'0'} < 10) ++i;
  if (!afterPoint) sig.scale += static_cast<int>(i - dropFrom);
}

// The 8 decimal digits of v (below 10^8) as 8 ASCII bytes, the first digit
// in the lowest byte: split into halves of four digits, then pairs, then
// single digits, each step dividing all lanes at once by a multiplication.
uint64_t EightDigitsText(uint32_t v) {
  uint64_t lanes = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  const uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007F;  // each lane / 100
  lanes = hundreds | ((lanes - hundreds * 100) << 16);
  const uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000F;  // each lane / 10
  lanes = tens | ((lanes - tens * 10) << 8);
  return lanes + 0x3030303030303030;
}

// Up to 2^53 every integer is a double, and so is every power of ten up to
// 10^22.
constexpr uint64_t kExactDoubleLimit = uint64_t{1} << 53;
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest double to m * 10^power, ties to even, where m (below 10^18)
// has `digits` digits; false when that is beyond the largest double.
bool DecimalToBinary(uint64_t m, int digits, int power, double& value) {
  if (m <= kExactDoubleLimit && power >= -22 && power <= 22) {
    // Both operands are exact doubles, so one multiplication or division
    // rounds the exact value correctly.
    value = static_cast<double>(m);
    value = power >= 0 ? value * kExactPowersOfTen[power] : value / kExactPowersOfTen[-power];
    return true;
  }
  // The standard reader is given exactly 18 digits (leading zeros included),
  // "e", the sign and 4 digits of the power: 24 bytes, stored as three whole
  // 8-byte words, so that its 8-byte loads are served from those stores
  // rather than wait for bytes written one at a time. Beyond +-9999 every
  // value of 18 digits overflows or rounds to zero all the same.
  const int clamped = std::clamp(power, -9999, 9999);
  const uint32_t magnitude = static_cast<uint32_t>(clamped < 0 ? -clamped : clamped);
  const uint64_t high = EightDigitsText(static_cast<uint32_t>(m / 10'000'000'000'000'000));
  const uint64_t rest = m % 10'000'000'000'000'000;
  const uint64_t middle = EightDigitsText(static_cast<uint32_t>(rest / 100'000'000));
  const uint64_t low = EightDigitsText(static_cast<uint32_t>(rest % 100'000'000));
  // high holds "000000dd": its last two digits are the first two of the 18.
  const uint64_t sign = clamped < 0 ? uint64_t{'-'} : uint64_t{'+'};
  // The low half of the text of `magnitude` (below 10^4) is "0000".
  const uint64_t tail = uint64_t{'e'} | (sign << 8) | ((EightDigitsText(magnitude) >> 32) << 16);
  uint64_t words[3] = {(high >> 48) | (middle << 16), (middle >> 48) | (low << 16),
                       (low >> 48) | (tail << 16)};
  if constexpr (std::endian::native == std::endian::big) {
    for (uint64_t& w : words) w = __builtin_bswap64(w);
  }
  char buffer[sizeof words];
  std::memcpy(buffer, words, sizeof words);
  const std::from_chars_result result = std::from_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Reported both for a value that would round to infinity and for one
    // that would round to zero, with the value left unset; the power of ten
    // of the first digit tells the two apart.
    if (power + digits - 1 >= 0) return false;
    value = 0.0;
  }
  return true;
}

// Consumes a type mark at text[i] and checks the number against it: 0, or
// 13 "Type mismatch" when the number does not fit the mark.
uint16_t CheckTypeMark(std::string_view text, size_t i, bool wholeNumberForm, double value) {
  if (i >= text.size()) return 0;
  if (text[i] == '%') {
    if (!wholeNumberForm || !(value >= -32768.0 && value <= 32767.0)) return runtime::kTypeMismatch;
  } else if (text[i] == '&') {
    if (!wholeNumberForm || !(value >= -2147483648.0 && value <= 2147483647.0)) {
      return runtime::kTypeMismatch;
    }
  }
  // "#", "!" and every other byte change nothing.
  return 0;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// The "&" form; `i` is just past the "&".
double ParseAmpersand(std::string_view text, size_t i, uint16_t& error) {
  unsigned base = 8;
  if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Digits beyond 32 bits keep only the low 32 bits of the value.
  uint32_t bits = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d >= static_cast<int>(base)) break;
    bits = bits * base + static_cast<uint32_t>(d);
  }
  double value;
  if (negative) {
    value = static_cast<double>(-static_cast<int64_t>(static_cast<int32_t>(bits)));
  } else if (bits <= 0xFFFF) {
    value = static_cast<int16_t>(bits);
  } else {
    value = static_cast<int32_t>(bits);
  }
  error = CheckTypeMark(text, i, true, value);
  return error == 0 ? value : 0.0;
}

// ---------------------------------------------------------------- writing

constexpr uint64_t kTenTo16 = 10'000'000'000'000'000;
// The rounding bias 922 * 2^-64 of a fraction below one, in units of its
// 16th decimal digit: 922 * 10^16 / 2^64 = 461 * 5^16 / 2^47.
constexpr uint64_t kBiasNumerator = 461 * 152'587'890'625ULL;  // 461 * 5^16
constexpr int kBiasShift = 47;

// floor(m * 2^e * 10^t + 922 * 10^16 / 2^64) for a value whose scaled form
// m * 2^e * 10^t lies in [10^15, 10^17).
uint64_t BiasedDigits(uint64_t m, int e, int t) {
  const Pow5Entry& factor = Pow5(t);
  const int lz = std::countl_zero(m);
  const U192 prod = MultiplyPow5(m << lz, factor);
  // The scaled value is prod / 2^s with s in about 134..142.
  const int s = lz + 127 - factor.log2 - t - e;
  // The bias as a multiple of 2^-s: kBiasNumerator << (s - 47), which spans
  // bits 87 to 142 and so the words w1 and w2.
  const int biasShift = s - kBiasShift - 64;  // about 23..31
  const uint64_t bias1 = kBiasNumerator << biasShift;
  const uint64_t bias2 = kBiasNumerator >> (64 - biasShift);
  const uint64_t w1 = prod.w1 + bias1;
  const uint64_t carry1 = w1 < bias1 ? 1 : 0;
  const U128 w2 = static_cast<U128>(prod.w2) + bias2 + carry1;  // up to 65 bits
  return static_cast<uint64_t>(w2 >> (s - 128));
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the 8 decimal digits of v (below 10^8) to out.
void WriteEightDigits(uint32_t v, char* out) {
  for (int i = 6; i >= 0; i -= 2) {
    std::memcpy(out + i, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
}

char* WriteExponent(int exponent, char* out) {
  *out++ = 'D';
  *out++ = exponent < 0 ? '-' : '+';
  unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
  }
  std::memcpy(out, kDigitPairs + 2 * magnitude, 2);
  return out + 2;
}

// The longest text that ReadPlainForm takes, and the most bytes before its
// exponent letter: at most 18 digits, so that no digit is dropped.
constexpr size_t kLongestPlainText = 32;
constexpr size_t kLongestPlainSignificand = 18;

bool IsExponentLetter(char c) {
  // E, e, D and d are 44h, 45h, 64h and 65h: with bit 5 set and bit 0 clear,
  // each is 64h.
  return ((c | 0x20) & 0xFE) == 0x64;
}

// Whether a double is neither zero nor infinite nor a NaN: its bits without
// the sign lie between those of the least denormal and the largest real.
bool IsFiniteNonZero(double value) {
  const uint64_t magnitude = std::bit_cast<uint64_t>(value) << 1;
  return magnitude - 1 < (uint64_t{0x7FF} << 53) - 1;
}

// For k from 0 to 17: the last k of 16 bytes (all 16 for 17), as the masks
// of the first 8 and of the last 8.
struct LastBytes {
  uint64_t first, last;
};
constexpr auto kLastBytes = [] {
  std::array<LastBytes, 18> masks{};
  for (int k = 0; k <= 17; ++k) {
    const int in = std::min(k, 16);
    masks[k].last = in >= 8 ? ~uint64_t{0} : in == 0 ? 0 : ~uint64_t{0} << (8 * (8 - in));
    masks[k].first = in <= 8 ? 0 : in == 16 ? ~uint64_t{0} : ~uint64_t{0} << (8 * (16 - in));
  }
  return masks;
}();

// The value of a text in the fixed form, as a record holds most numbers: an
// optional minus, then at most 17 digits and points with at most one point,
// and nothing else. Where its digits (at most 16) make an exact double, one
// division by an exact power of ten gives the nearest double, as the full
// reading's does; false for any other text. The text is read as 16 bytes
// that end with it, in two words, and the byte before them.
bool ReadFixedForm(const char* p, size_t n, double& value) {
  const size_t start = p[0] == '-' ? 1 : 0;
  const size_t length = n - start;  // digits and point
  if (length - 1 >= 17) return false;
  uint64_t first, last;  // the 16 bytes, zero before the text
  if (n >= 16) {
    first = LoadWord(p + n - 16);
    last = LoadWord(p + n - 8);
  } else if (n > 8) {
    first = LoadWord(p) << (8 * (16 - n));
    last = LoadWord(p + n - 8);
  } else {
    uint64_t word;
    if (n >= 4) {
      // Two reads that overlap where n is below 8.
      word = LoadQuarter(p) | (uint64_t{LoadQuarter(p + n - 4)} << (8 * (n - 4)));
    } else {
      word = static_cast<unsigned char>(p[0]);
      if (n > 1) word |= uint64_t{static_cast<unsigned char>(p[1])} << 8;
      if (n > 2) word |= uint64_t{static_cast<unsigned char>(p[2])} << 16;
    }
    first = 0;
    last = word << (8 * (8 - n));
  }
  // Among the 16 bytes, those of the digits and point; a 17th byte before
  // them is a digit where the point is among the 16, or else the point.
  const LastBytes region = kLastBytes[length];
  const unsigned char before = length == 17 ? static_cast<unsigned char>(p[start]) : '0';
  const uint64_t pointFirst = PointsIn(first) & region.first;
  const uint64_t pointLast = PointsIn(last) & region.last;
  const uint64_t otherFirst = (NonDigitsIn(first) & region.first) ^ pointFirst;
  const uint64_t otherLast = (NonDigitsIn(last) & region.last) ^ pointLast;
  const bool beforePoint = before == '.';
  const unsigned points = (pointFirst != 0) + (pointLast != 0) + beforePoint;
  const bool twoInAWord = ((pointFirst & (pointFirst - 1)) | (pointLast & (pointLast - 1))) != 0;
  const bool beforeOther = static_cast<unsigned>(before - '0') >= 10 && !beforePoint;
  if ((otherFirst | otherLast) != 0 || points > 1 || twoInAWord || beforeOther) return false;
  if (length == 17 && points == 0) return false;  // 17 digits
  // The point taken out: every byte before it moves up by one, into its
  // place, and the 17th byte comes in first. A point byte (80h at its top)
  // shifted left by one marks the byte after it; less one, the bytes up to
  // the point.
  const uint64_t movedLast = (pointLast << 1) - (pointLast != 0);
  const uint64_t movedFirst = pointLast != 0 ? ~uint64_t{0} : (pointFirst << 1) - (pointFirst != 0);
  uint64_t digitsFirst = (((first << 8) | before) & movedFirst) | (first & ~movedFirst);
  uint64_t digitsLast = (((last << 8) | (first >> 56)) & movedLast) | (last & ~movedLast);
  const int fraction = pointLast != 0    ? std::countl_zero(pointLast) / 8
                       : pointFirst != 0 ? 8 + std::countl_zero(pointFirst) / 8
                       : beforePoint     ? 16
                                         : 0;
  // The bytes before the digits made zeros.
  const LastBytes digits = kLastBytes[length - points];
  digitsFirst = (digitsFirst & digits.first) | (0x30 * kEveryByte & ~digits.first);
  digitsLast = (digitsLast & digits.last) | (0x30 * kEveryByte & ~digits.last);
  const uint64_t m = EightDigitsValue(digitsFirst) * 100000000 + EightDigitsValue(digitsLast);
  // Zero is left to the full reading, which knows its sign.
  if (m - 1 >= kExactDoubleLimit) return false;
  value = static_cast<double>(m) / kExactPowersOfTen[fraction];
  if (start != 0) value = -value;
  return true;
}

// The value of a text in the standard reader's own form, which is how a
// record holds a number: an optional minus, at most 18 digits with at most
// one point, an optional exponent with E or D, and nothing else: no blanks,
// no type mark, no "&" form. Such a text is read by std::from_chars as it
// stands (its exponent letter made E), since every rule of ParseReal gives
// the same value for it; one without an exponent whose digits make an exact
// double is read by ReadFixedForm instead. False for any other text, and for
// one whose value is zero or beyond range, which the full reading decides:
// it knows the sign of zero and which way a value out of range went.
//
// Nothing is checked before the call that the standard reader checks
// itself: it takes no blank, no plus sign in front, no type mark and no "&",
// and stops at a D, so that such a text is not read to its end. What it
// takes and the full reading does not ("inf", "nan") reads as no finite
// number, which is checked after the call.
bool ReadPlainForm(std::string_view text, double& value) {
  const size_t n = text.size();
  if (n - 1 >= kLongestPlainText) return false;  // empty, or too long
  // The exponent letter is looked for where a record's text puts it, before
  // an exponent of two or three digits and its sign. A letter elsewhere is
  // not known here: a D stops the standard reader, and an E is read by it,
  // in a text short enough to hold no more than 18 digits.
  const char* p = text.data();
  size_t letter = n;
  if (n >= 5) {
    if (IsExponentLetter(p[n - 4])) {
      letter = n - 4;
    } else if (IsExponentLetter(p[n - 5])) {
      letter = n - 5;
    }
  }
  // Without an exponent (a letter anywhere else is no digit), most record
  // texts are read without the standard reader.
  if (letter == n && ReadFixedForm(p, n, value)) return true;
  // At most 18 digits before the letter (or in the whole text), so that the
  // standard reader drops no digit that the full reading would drop.
  if (letter > kLongestPlainSignificand) return false;
  // The standard reader knows E only: a D is made one in a copy.
  const char* begin = p;
  char buffer[kLongestPlainText];
  if (letter < n && (p[letter] | 0x20) == 'd') {
    // Two copies of fixed size that may overlap, as the length allows.
    if (n >= 16) {
      std::memcpy(buffer, p, 16);
      std::memcpy(buffer + n - 16, p + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(buffer, p, 8);
      std::memcpy(buffer + n - 8, p + n - 8, 8);
    } else {
      for (size_t k = 0; k < n; ++k) buffer[k] = p[k];
    }
    buffer[letter] = 'E';
    begin = buffer;
  }
  // A value out of range is not set, with the answer result_out_of_range.
  const std::from_chars_result result = std::from_chars(begin, begin + n, value);
  return result.ec == std::errc() && result.ptr == begin + n && IsFiniteNonZero(value);
}

// Every rule of the reading, for any text.
[[gnu::noinline]] double ReadAnyForm(std::string_view text, uint16_t& error) {
  if (text.size() > kExaminedBytes) text = text.substr(0, kExaminedBytes);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  if (i < n && text[i] == '&') return ParseAmpersand(text, i + 1, error);

  auto skipBlanks = [&] {
    while (i < n && IsBlankInNumber(text[i])) ++i;
  };
  skipBlanks();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  Significand sig;
  bool point = false;
  for (;;) {
    ScanDigits(text, i, sig, point);
    if (i >= n) break;
    if (text[i] == '.' && !point) {
      point = true;
    } else if (!IsBlankInNumber(text[i])) {
      break;
    }
    ++i;
  }
  bool exponentWritten = false;
  int exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    exponentWritten = true;
    ++i;
    skipBlanks();
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    for (; i < n; ++i) {
      const int d = text[i] - '0';
      if (d >= 0 && d <= 9) {
        // Past this bound every value overflows or vanishes all the same.
        if (exponent < 100000) exponent = exponent * 10 + d;
      } else if (!IsBlankInNumber(text[i])) {
        break;
      }
    }
    if (negativeExponent) exponent = -exponent;
  }

  double value = 0.0;
  if (sig.digits > 0) {
    if (!DecimalToBinary(sig.value, sig.digits, sig.scale + exponent, value)) {
      error = runtime::kOverflow;
      return 0.0;
    }
    if (negative) value = -value;
  }
  error = CheckTypeMark(text, i, !point && !exponentWritten, value);
  return error == 0 ? value : 0.0;
}

}  // namespace

double ParseReal(std::string_view text, uint16_t& error) {
  error = 0;
  // A text in the plain form, which is how records hold numbers, is read
  // without the full scan; the full reading is a call of its own, so the
  // plain one is not burdened by its frame.
  double plain;
  if (ReadPlainForm(text, plain)) return plain;
  return ReadAnyForm(text, error);
}

std::string RealText(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & kMantissaMask;
  if (biased == 0x7FF) {
    // Never produced by the reading: an infinity is written like the
    // largest real, a NaN as zero, so that no text holds a letter word.
    if (m != 0) return " 0";
    return negative ? "-1.797693134862316D+308" : " 1.797693134862316D+308";
  }
  if (biased == 0 && m == 0) return " 0";
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  // |value| in [2^b, 2^(b+1)); k estimates the power of ten that brings it
  // into [0.1, 1), right or one too small.
  const int b = e + 63 - std::countl_zero(m);
  int k = ((b * 78913) >> 18) + 1;  // floor(b * log10(2)) + 1
  uint64_t d = BiasedDigits(m, e, 16 - k);
  if (d >= kTenTo16) {
    ++k;
    d = BiasedDigits(m, e, 16 - k);
  }
  // d now has exactly 16 digits.
  char digitText[16];
  WriteEightDigits(static_cast<uint32_t>(d / 100'000'000), digitText);
  WriteEightDigits(static_cast<uint32_t>(d % 100'000'000), digitText + 8);
  int n = 16;
  while (digitText[n - 1] == '0') --n;
  const int last = k - n;  // the power of ten of the last digit

  char buffer[40];
  char* out = buffer;
  *out++ = negative ? '-' : ' ';
  const int before = n + last;  // digits before the point
  if (last >= -16 && last <= 16 && before <= 16) {
    if (before <= 0) {
      *out++ = '.';
      std::memset(out, '0', static_cast<size_t>(-before));
      out += -before;
      std::memcpy(out, digitText, static_cast<size_t>(n));
      out += n;
    } else if (before >= n) {
      std::memcpy(out, digitText, static_cast<size_t>(n));
      out += n;
      std::memset(out, '0', static_cast<size_t>(before - n));
      out += before - n;
    } else {
      std::memcpy(out, digitText, static_cast<size_t>(before));
      out += before;
      *out++ = '.';
      std::memcpy(out, digitText + before, static_cast<size_t>(n - before));
      out += n - before;
    }
  } else {
    *out++ = digitText[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digitText + 1, static_cast<size_t>(n - 1));
      out += n - 1;
    }
    out = WriteExponent(last + n - 1, out);
  }
  return std::string(buffer, static_cast<size_t>(out - buffer));
}

}  // namespace textio
