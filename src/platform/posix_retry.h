// Internal to the POSIX platform: a system call that a signal interrupts
// (EINTR) is made again. A signal that arrives in the middle of a request (a
// resized terminal, a child that ended) is no failure of the request.
#pragma once

#include <cerrno>
#include <type_traits>

namespace platform {

// Makes `call` (a system call that answers a negative number or a null
// pointer on failure) until it answers anything but a failure with EINTR,
// and answers that.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result < 0;
    }
    if (!failed || errno != EINTR) return result;
  }
}

}  // namespace platform
