// Real number text: the record text of an 8-byte real and the value of the
// text of a real field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

// The sign position (a blank, or '-') followed by the number rounded to 16
// significant digits, in fixed form or in exponent form with "D".
std::string RealText(double value);

// The value of the raw text of a real field, with 0 in `error`; or 0.0 with
// the number of the failure in `error`: 6 "Overflow" or 13 "Type mismatch".
double ParseReal(std::string_view text, uint16_t& error);

}  // namespace textio
