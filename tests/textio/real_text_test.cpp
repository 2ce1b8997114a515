// The record text of reals and the reading of a real field's text: tables of
// known texts and values, both ways, and the errors of the reading.
#include "textio/real_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using textio::ParseReal;
using textio::RealText;

// `text` with a blank in front, which must read as the text itself.
std::string Blank(std::string_view text) {
  std::string blanked(1, ' ');
  blanked.append(text);
  return blanked;
}

struct TextCase {
  double value;
  const char* text;  // with the sign position
};

TEST(RealTextTest, WritesTheRecordForms) {
  const TextCase cases[] = {
      {0.0, " 0"},
      {-0.0, " 0"},
      {1.0, " 1"},
      {-1.0, "-1"},
      {0.5, " .5"},
      {-0.5, "-.5"},
      {100.0, " 100"},
      {12.5, " 12.5"},
      {-1234.5678, "-1234.5678"},
      {0.1, " .1"},
      {0.05, " .05"},
      {0.001, " .001"},
      {1.0 / 3.0, " .3333333333333333"},
      {2.0 / 3.0, " .6666666666666666"},
      {1e15, " 1000000000000000"},
      {1234567890123456.5, " 1234567890123456"},
      {1e16, " 1D+16"},
      {-1.5e16, "-1.5D+16"},
      {123456789012345678.0, " 1.234567890123457D+17"},
      {1e-16, " .0000000000000001"},
      {1e-17, " 1D-17"},
      {1.5e-15, " .0000000000000015"},
      {1.25e-15, " 1.25D-15"},
      {1.0 / 3000.0, " 3.333333333333333D-04"},
      {1e100, " 1D+100"},
      {std::numeric_limits<double>::max(), " 1.797693134862316D+308"},
      {std::numeric_limits<double>::denorm_min(), " 4.940656458412465D-324"},
      // The edges of the fixed form.
      {9999999999999998.0, " 9999999999999998"},
      {1234567890123456.0, " 1234567890123456"},
      {0.1234567890123456, " .1234567890123456"},
      {1.5e-16, " 1.5D-16"},
      {1.2345e-5, " .000012345"},
      {1.2e-99, " 1.2D-99"},
      {1.2e-100, " 1.2D-100"},
      {-2.5e307, "-2.5D+307"},
      // The smallest normal, and the largest denormal.
      {std::numeric_limits<double>::min(), " 2.225073858507201D-308"},
      {std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF}), " 2.225073858507201D-308"},
      // Rounding carries into a new leading digit, which moves the point.
      {1e-305, " 1D-305"},
      {1e23, " 9.999999999999999D+22"},
      {0.99999999999999989, " .9999999999999999"},
      // Exact halfway values at the 17th digit go toward zero, values just
      // above them away from zero.
      {2.5, " 2.5"},
      {4503599627370495.5, " 4503599627370495"},
      {-4503599627370495.5, "-4503599627370495"},
      {1234567890123456.75, " 1234567890123457"},
      // Above halfway by less than 0.000183 of a unit: still toward zero.
      {0.6920697880343955, " .6920697880343954"},
      {0.33894906435677985, " .3389490643567798"},
      {0.30000000000000004, " .3"},
      // A remainder past the 16th digit of exactly 1 - 922 * 2^-64 of a
      // unit rounds up; 2^-48 less does not.
      {0.00010012817382812495, " 1.00128173828125D-04"},
      {1.0118381644419955e-05, " 1.011838164441995D-05"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(RealText(c.value), c.text) << "value " << c.value;
  }
}

// Values that no reading produces still give a text that reads back.
TEST(RealTextTest, NonFiniteValuesGiveReadableTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(RealText(inf), " 1.797693134862316D+308");
  EXPECT_EQ(RealText(-inf), "-1.797693134862316D+308");
  EXPECT_EQ(RealText(std::numeric_limits<double>::quiet_NaN()), " 0");
}

struct ParseCase {
  const char* text;
  double value;
};

// The value of a text that reads without an error.
double Parse(std::string_view text) {
  uint16_t error = 0xFFFF;
  const double value = ParseReal(text, error);
  EXPECT_EQ(error, 0) << "text \"" << text << "\"";
  return value;
}

void ExpectParses(const ParseCase& c, std::string_view text) {
  const double got = Parse(text);
  EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.value))
      << "text \"" << text << "\" gave " << got << ", expected " << c.value;
}

// A text that fails with `code`, giving 0.0.
void ExpectFails(std::string_view text, uint16_t code) {
  uint16_t error = 0;
  const double got = ParseReal(text, error);
  EXPECT_EQ(error, code) << "text \"" << text << "\" gave " << got;
  EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(0.0))
      << "text \"" << text << "\"";
}

TEST(ParseRealTest, ReadsDecimalTexts) {
  const ParseCase cases[] = {
      {"1E3", 1000},
      {"1d3", 1000},
      {"1e+3", 1000},
      {"1D-3", 0.001},
      {"+1000.", 1000},
      {"12abc", 12},
      {"1.5.3", 1.5},
      {"-12.5", -12.5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"007", 7},
      {"0.000125", 0.000125},
      {"1E", 1},  // the exponent letter alone is exponent 0
      {"2.5e-", 2.5},
      {"1E3E4", 1000},
      {"1,5", 1},
      {"\"5\"", 0},  // a real in double quotes
      // Blanks, TABs, LFs and CRs inside the number are ignored.
      {"1\t2", 12},
      {"1 2", 12},
      {"1\n2", 12},
      {"1\r2", 12},
      {" \t\n-\t1 . 5 E + 2", -150},
      {"1\n\r\n3", 13},
      // No digit at all gives 0, a zero significand positive zero.
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"+.E5", 0},
      {"-0", 0},
      {"-0.000", 0},
      {"-0E5", 0},
      // Only 18 significant digits count; the others just move the point.
      {"1.23456789012345678", 1.23456789012345678},
      {"123456789012345678999", 123456789012345678000.0},
      {"1234567890123456789", 1234567890123456780.0},
      {"0.0000123456789012345678999", 0.0000123456789012345678},
      {"99999999999999999999", 99999999999999999900.0},
      // Halfway between two reals: to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"4503599627370496.5", 4503599627370496.0},
      {"4503599627370497.5", 4503599627370498.0},
      {"576460752303423552", 576460752303423488.0},
      // The ends of the range.
      {"1.7976931348623157E308", std::numeric_limits<double>::max()},
      {"1.797693134862315807e308", std::numeric_limits<double>::max()},
      {"1.797693134862315808e308", std::numeric_limits<double>::max()},  // 19th digit dropped
      {"2.2250738585072014D-308", std::numeric_limits<double>::min()},
      {"2.2250738585072011e-308", std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF})},
      {"4.9406564584124654E-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062327e-324", 0},
      {"-2.4703282292062327e-324", -0.0},
      {"1E-400", 0},
      {"1E-99999999999999999999", 0},
      {"0E99999", 0},
      {"0.000000000000000000000000000001E-320", 0},
      {"100000000000000000000000000000E-330", 1e-301},
      {"1.5#", 1.5},
      {"2.5!", 2.5},
      {"5%", 5},
      {"-32768%", -32768},
      {"32767%", 32767},
      {"70000&", 70000},
      {"-2147483648&", -2147483648.0},
      {"12%x", 12},
      {"5 %", 5},
      {"%", 0},
  };
  for (const ParseCase& c : cases) ExpectParses(c, c.text);
}

// The edges of the range as 18-digit texts on either side of a rounding
// point: the halfway point 2^1024 - 2^970 above the largest real (below it
// the largest real, above it overflow), half the smallest denormal (below it
// zero, above it the smallest denormal) and the largest denormal against the
// smallest normal. No text of 18 digits, nor one that fits in the 255 bytes
// examined, is exactly on one of these halfway points; digits past the 18th
// are dropped before the rounding.
TEST(ParseRealTest, RangeEndsAgreeWithTheHalfwayPoints) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const ParseCase cases[] = {
      {"1.79769313486231580e308", max},  // 2^1024 - 2^970 = 1.797693134862315807937...e308
      {"-1.79769313486231580e308", -max},
      {"1.7976931348623158079372897140530341507993413271003782693617377898e308", max},
      {"2.47032822920623272e-324", 0},  // 2^-1075 = 2.470328229206232720882...e-324
      {"-2.47032822920623272e-324", -0.0},
      {"2.47032822920623273e-324", tiny},
      {"-2.47032822920623273e-324", -tiny},
      {"7.41098468761869816e-324", tiny},  // 1.5 units = 7.410984687618698162...e-324
      {"7.41098468761869817e-324", 2 * tiny},
      {"1.23516411460311636e-323", 2 * tiny},  // 2.5 units = 1.235164114603116360...e-323
      {"1.23516411460311637e-323", 3 * tiny},
      // Halfway between the largest denormal and the smallest normal:
      // 2.225073858507201136...e-308.
      {"2.22507385850720113e-308", std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF})},
      {"2.22507385850720114e-308", std::numeric_limits<double>::min()},
  };
  for (const ParseCase& c : cases) ExpectParses(c, c.text);

  for (const char* text : {"1.79769313486231581e308", "-1.79769313486231581e308",
                           "179769313486231581E291", "17976931348623158100D289"}) {
    ExpectFails(text, 6);
  }
}

TEST(ParseRealTest, ReadsAmpersandForms) {
  const ParseCase cases[] = {
      {"&HFF", 255},
      {"&hff", 255},
      {"&O377", 255},
      {"&o377", 255},
      {"&377", 255},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&H-FF", -255},
      {"&H-FFFF", -65535},
      {"&-10", -8},
      {"&H+1F", 31},
      {"  \t&H10", 16},
      {"&H1 0", 1},
      {"&H1G", 1},
      {"&78", 7},
      {"&HFFFF%", -1},
      {"&H10000&", 65536},
      {"&H1FZ", 31},
      {"&-0", 0},
  };
  for (const ParseCase& c : cases) ExpectParses(c, c.text);
}

TEST(ParseRealTest, ExaminesOnlyTheFirst255Bytes) {
  // 254 zeros and a 1 are read; a 1 as the 256th byte is not.
  const std::string zeros(254, '0');
  ExpectParses({"", 1}, zeros + "1");
  ExpectParses({"", 0}, zeros + "01");
  // A type mark beyond the 255th byte is not seen either.
  const std::string blanks(250, ' ');
  ExpectParses({"", 1.5}, blanks + "1.5  %");
}

TEST(RealTextTest, ReadingAndWritingKeeps16Digits) {
  EXPECT_EQ(RealText(Parse("1.23456789012345678")), " 1.234567890123457");
  EXPECT_EQ(RealText(Parse("-0")), " 0");
  for (const char* text : {"12.5", "-1234.5678", ".3333333333333333", "1.797693134862315D+308",
                           "4.940656458412465D-324", "1D-17", "3.333333333333333D-04"}) {
    std::string written = RealText(Parse(text));
    if (written[0] == ' ') written.erase(0, 1);
    EXPECT_EQ(written, text);
  }
}

struct ErrorCase {
  const char* text;
  uint16_t code;
};

TEST(ParseRealTest, FailsWithOverflowOrTypeMismatch) {
  const ErrorCase cases[] = {
      {"1E309", 6},
      {"-1E309", 6},
      {"1.7976931348623159E308", 6},
      {"1.79769313486231581e308", 6},  // just above the halfway point above the largest
      {"1.797693134862316D+308", 6},   // the text of the largest real, rounded up
      {"99999999999999999999999D999", 6},
      {"1E99999999999999999999", 6},
      {"70000%", 13},
      {"32768%", 13},
      {"-32769%", 13},
      {"1.5%", 13},
      {"5.%", 13},
      {"1E2%", 13},
      {"1E%", 13},
      {"2147483648&", 13},
      {"1.0&", 13},
      {"&H10000%", 13},
      {"&H-80000000&", 13},
  };
  for (const ErrorCase& c : cases) ExpectFails(c.text, c.code);
}

// A blank in front of a text changes nothing of its reading: each text here,
// in a record's own form and in others, reads the same both ways, to the bit
// and the error.
TEST(ParseRealTest, PlainTextsReadAsTheFullReadingReadsThem) {
  const std::string_view texts[] = {
      "0",
      "-0",
      "0.0",
      "-0.0",
      "0E5",
      "-0E-5",
      "00000000000000000001",
      "1",
      "-1",
      "12.5",
      ".5",
      "-.5",
      ".",
      "-",
      "-.",
      "1.",
      "-1.",
      "1.E3",
      ".5E-3",
      "1e5",
      "1E-5",
      "1D5",
      "1d-5",
      "-1.234567890123457D+308",
      "1.797693134862316D+308",
      "4.940656458412465D-324",
      "2.225073858507201D-308",
      "1E400",
      "-1E400",
      "1E-400",
      "-1E-400",
      "1D-330",
      "123456789012345678",
      "1234567890123456789",
      "-123456789012345678",
      "12345678901234567.8",
      "1234567890123456789E2",
      "1.23456789012345678E2",
      "12345678901234567891E-2",
      "1E",
      "1E+",
      "1E-",
      "1D",
      "1D+",
      "1E5E3",
      "1D5D3",
      "1D5E3",
      "1E+0000000005",
      "1D+0000000005",
      "1E+000000000000000000005",
      "0x10",
      "0X1P5",
      "inf",
      "-inf",
      "nan",
      "infinity",
      "1%",
      "1&",
      "1.5%",
      "1.5#",
      "1.5!",
      "1e5%",
      "32767%",
      "1 5",
      "1\t",
      "1\r",
      "1\n",
      "+1",
      "+.5",
      "--1",
      "-+1",
      "1,5",
      "1.5.3",
      "9007199254740993",
      // Fixed forms: the point at every place, 16 and 17 digits, bytes that
      // are neither, and the limit of exact digits (2^53, then 2^53 + 3,
      // which a double rounds up).
      "1.234567890123456",
      "-1.234567890123456",
      "12345678.12345678",
      "123456789.1234567",
      "123456789012345.6",
      "1234567890123456.",
      "-1234567890123456.",
      ".1234567890123456",
      "-.1234567890123456",
      ".0000000000000001",
      "0000000000000000.1",
      "0.00000000000000",
      "12345678901234567",
      "-12345678901234567",
      "00000000000000001",
      "12345678",
      "-1234567",
      "1234567.",
      ".1234567",
      "12345678.9.1",
      "1.2345678901.2345",
      ".123456789012345.",
      "x12345678901234.5",
      "J12345678901234.5",  // J read as a digit would give 16 digits that fit
      "+12345678901234.5",
      "1234567890123x.5",
      "12345678901234 5",
      "9007199254740992",
      "-9007199254740992",
      "900719925474099.5",
      // Past 18 digits the full reading drops digits: just above a tie,
      // it reads the tie.
      "9007199254740993.0001",
      "900719925474099300001E-5",
      "9007199254740993E1",
      "123456789012345678E-330",
      "1E-9999",
      "1E+99999",
      "5E-324",
      "2.4703282292062328E-324",
  };
  for (std::string_view text : texts) {
    uint16_t plainError = 0, fullError = 0;
    const double plain = ParseReal(text, plainError);
    const double full = ParseReal(Blank(text), fullError);
    EXPECT_EQ(std::bit_cast<uint64_t>(plain), std::bit_cast<uint64_t>(full)) << '"' << text << '"';
    EXPECT_EQ(plainError, fullError) << '"' << text << '"';
  }
}

}  // namespace
