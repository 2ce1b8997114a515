// The input of one fuzzing run as a file on the in-memory platform: each
// input starts from a directory that holds that file alone. The platform,
// the program (console and ending, every ending trapped) and its file
// channels are made once for the whole fuzzing session; each input leaves
// every channel closed for the next. The reports that endings write to
// standard output are sent to /dev/null (libFuzzer reports on standard
// error).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/program.h"
#include "support/memory_platform.h"
#include "textio/line_files.h"

namespace fuzzing {

struct Session {
  platform::MemoryPlatform disk;
  runtime::Program program{disk};
  runtime::ScopedEndingTrap trap{program.ending};
  textio::Channels channels{disk, program.console, program.ending};
};

// Puts the input on the disk as `name` and answers the session, whose
// channels are all closed.
inline Session& PutInput(const char* name, const uint8_t* data, size_t size) {
  static Session* const session = [] {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    return new Session;
  }();
  session->disk.Load({platform::FileImage{
      name, std::string(reinterpret_cast<const char*>(data), size), 0644, false}});
  return *session;
}

}  // namespace fuzzing
