// Real number text both ways, on the standard library's exact conversions.
//
// The writing takes the exact decimal expansion of the value from
// std::to_chars and rounds it to 16 digits by the record text's own rule.
// The reading keeps the lexical rules of a real field (blanks inside the
// number, the "D" exponent, 18 significant digits, the "&" forms, the type
// marks) and hands the digits it keeps to std::from_chars, which rounds them
// to the nearest double.
#include "textio/real_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/error_numbers.h"

namespace textio {
namespace {

// ---------------------------------------------------------------- reading

constexpr size_t kExaminedBytes = 255;
constexpr size_t kSignificandDigits = 18;

bool IsBlankInNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The nearest double to digits * 10^power, ties to even; false when that is
// beyond the largest double.
bool DecimalToBinary(std::string_view digits, int power, double& value) {
  // Beyond +-9999 every value of 18 digits overflows or vanishes all the same.
  char text[kSignificandDigits + 6];  // the digits, "e", "-9999"
  char* end = std::copy(digits.begin(), digits.end(), text);
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, std::clamp(power, -9999, 9999)).ptr;
  const std::from_chars_result result = std::from_chars(text, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Reported with the value unset, both for a value that would round to
    // infinity and for one that would round to zero; the power of ten of
    // the first digit tells the two apart.
    const bool huge = power + static_cast<int>(digits.size()) - 1 >= 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return !std::isinf(value);
}

// Checks the number against a type mark at text[i]: 0, or 13 "Type
// mismatch" when the number does not fit the mark.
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

// A double's exact decimal expansion has at most 767 significant digits.
constexpr int kExactDigits = 767;

// The 16 digits of a record text are those of the value plus 922 * 2^-64 of
// a unit of the last one, just under a half. So they round up where the rest
// of the value past them is at least 1 - 922 * 2^-64 of a unit, whose 47
// decimal places these are; an exact half, and a rest just above it, round
// toward zero.
constexpr std::string_view kRoundUpFrom = "50018279848418245592256425879895687103271484375";

}  // namespace

double ParseReal(std::string_view text, uint16_t& error) {
  error = 0;
  text = text.substr(0, std::min(text.size(), kExaminedBytes));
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
  // The first 18 significant digits, and the power of ten of the last one.
  char digits[kSignificandDigits];
  size_t count = 0;
  int power = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (count == 0 && c == '0') {
        if (point) --power;  // a leading zero is no digit, but after the point it moves it
      } else if (count < kSignificandDigits) {
        digits[count++] = c;
        if (point) --power;
      } else if (!point) {
        ++power;  // a dropped digit before the point
      }
    } else if (c == '.' && !point) {
      point = true;
    } else if (!IsBlankInNumber(c)) {
      break;
    }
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
      if (IsDigit(text[i])) {
        // Past this bound every value overflows or vanishes all the same.
        if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      } else if (!IsBlankInNumber(text[i])) {
        break;
      }
    }
    if (negativeExponent) exponent = -exponent;
  }

  double value = 0.0;
  if (count > 0) {
    if (!DecimalToBinary({digits, count}, power + exponent, value)) {
      error = runtime::kOverflow;
      return 0.0;
    }
    if (negative) value = -value;
  }
  error = CheckTypeMark(text, i, !point && !exponentWritten, value);
  return error == 0 ? value : 0.0;
}

std::string RealText(double value) {
  // Never produced by the reading: a NaN is written as zero and an infinity
  // like the largest real, so that no text holds a letter word.
  if (std::isnan(value) || value == 0) return " 0";
  if (std::isinf(value)) value = std::copysign(std::numeric_limits<double>::max(), value);

  // "d.ddd...e-ddd": the first digit, the point, the other 766 digits.
  char exact[kExactDigits + 8];
  const char* end = std::to_chars(exact, exact + sizeof exact, std::fabs(value),
                                  std::chars_format::scientific, kExactDigits - 1)
                        .ptr;
  // The power of ten of the first digit.
  const char* const exponentSign = exact + kExactDigits + 2;
  int first = 0;
  std::from_chars(exponentSign + 1, end, first);
  if (*exponentSign == '-') first = -first;

  std::string digits(1, exact[0]);
  digits.append(exact + 2, 15);
  if (std::string_view(exact + 17, kRoundUpFrom.size()) >= kRoundUpFrom) {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k > 0) {
      ++digits[k - 1];
    } else {
      digits[0] = '1';  // 9999999999999999 rounded up: one more digit before the point
      ++first;
    }
  }
  const int n = static_cast<int>(digits.find_last_not_of('0')) + 1;
  digits.resize(static_cast<size_t>(n));
  const int last = first - n + 1;  // the power of ten of the last digit
  const int before = first + 1;    // digits before the point

  std::string text(1, value < 0 ? '-' : ' ');
  if (std::abs(last) <= 16 && before <= 16) {
    if (before <= 0) {
      text += '.';
      text.append(static_cast<size_t>(-before), '0');
      text += digits;
    } else if (before >= n) {
      text += digits;
      text.append(static_cast<size_t>(before - n), '0');
    } else {
      text.append(digits, 0, static_cast<size_t>(before));
      text += '.';
      text.append(digits, static_cast<size_t>(before));
    }
  } else {
    text += digits[0];
    if (n > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += first < 0 ? "D-" : "D+";
    const int magnitude = std::abs(first);
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
  }
  return text;
}

}  // namespace textio
