// The code location that a fatal error report shows after " at address ".
//
// Every operation that can end the run takes the location of its caller as a
// defaulted last argument and hands it on, so a report points at the call in
// the sort run rather than at the line inside the library that noticed the
// failure.
#pragma once

#include <cstdint>
#include <source_location>

namespace runtime {

using CallSite = std::source_location;

// The location as two 16-bit values, the way a segmented program shows a far
// address: the segment identifies the source file, the offset the line.
struct ReportAddress {
  uint16_t segment;
  uint16_t offset;
};
ReportAddress AddressOf(const CallSite& site);

}  // namespace runtime
