// The input of one fuzzing run as a file on the in-memory platform: each
// input starts from a directory that holds that file alone. The platform is
// installed once for the whole fuzzing session; the reports that endings
// write to standard output are sent to /dev/null (libFuzzer reports on
// standard error).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "runtime/fatal_error.h"
#include "textio/line_files.h"

namespace fuzzing {

inline void PutInput(const char* name, const uint8_t* data, size_t size) {
  static platform::MemoryPlatform* const disk = [] {
    auto* memory = new platform::MemoryPlatform;
    platform::InstallPlatform(memory);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    runtime::SetChannelCloser(textio::CloseAllChannels);
    return memory;
  }();
  disk->Load({platform::FileImage{name, std::string(reinterpret_cast<const char*>(data), size),
                                  0644, false}});
}

}  // namespace fuzzing
