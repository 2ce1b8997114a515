// The code location that a fatal error report shows after " at address ".
//
// Every operation that can end the run takes the location of its caller as a
// defaulted last argument and hands it on, so a report points at the call in
// the sort run rather than at the line inside the library that noticed the
// failure.
#pragma once

#include <cstdint>

namespace runtime {

// The file and line of a call, taken where the defaulted argument
// CallSite::current() is evaluated: at the caller. It is what
// std::source_location gives, made from the compiler's builtins because the
// fuzz targets build with a clang whose standard library offers no
// std::source_location.
class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    uint32_t line = __builtin_LINE()) noexcept {
    return CallSite(file, line);
  }
  constexpr CallSite() = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr uint32_t line() const noexcept { return line_; }

 private:
  constexpr CallSite(const char* file, uint32_t line) : file_(file), line_(line) {}
  const char* file_ = "";
  uint32_t line_ = 0;
};

// The location as two 16-bit values, the way a segmented program shows a far
// address: the segment identifies the source file, the offset the line.
struct ReportAddress {
  uint16_t segment;
  uint16_t offset;
};
ReportAddress AddressOf(const CallSite& site);

}  // namespace runtime
