// For a child a test forks before it starts a program: the handles the
// test process holds stay out of that program.
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace testsupport {

// Marks every handle from `lowest` up to be closed by the exec. The tests
// run programs from several threads at once: a file another thread of the
// test has open at the fork (an ifstream has no close-on-exec) would
// otherwise stay open in the program for its whole life, and keep the mount
// it is on busy. Async-signal-safe.
inline void CloseOnExecFrom(int lowest) {
  if (close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long highest = sysconf(_SC_OPEN_MAX);
  for (int fd = lowest; fd < (highest > 0 ? highest : 1024); ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace testsupport
