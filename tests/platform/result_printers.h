// How the platform tests show a verb, a cause and a Result in a failure
// message: by name, not as the bytes of an enum.
#pragma once

#include <ostream>

#include "platform/platform.h"

namespace platform {

inline const char* CauseText(Cause cause) {
  static constexpr const char* kNames[] = {
      "kNone",     "kNotFound",      "kPathNotFound",  "kNoHandle",       "kAccessDenied",
      "kExists",   "kBadHandle",     "kNoMemory",      "kInvalidDrive",   "kNotSameDevice",
      "kSharing",  "kLocked",        "kNoRoom",        "kWriteProtected", "kUnknownUnit",
      "kNotReady", "kUnknownMedium", "kDeviceFailure", "kChanged"};
  const auto index = static_cast<size_t>(cause);
  return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "?";
}

inline void PrintTo(Cause cause, std::ostream* out) {
  *out << CauseText(cause);
}

inline void PrintTo(Verb verb, std::ostream* out) {
  *out << VerbName(verb);
}

inline std::ostream& operator<<(std::ostream& out, const Result& result) {
  return out << VerbName(result.verb) << ' ' << CauseText(result.cause) << " code " << result.code
             << " file \"" << result.file << '"';
}

inline void PrintTo(const Result& result, std::ostream* out) {
  *out << result;
}

}  // namespace platform
