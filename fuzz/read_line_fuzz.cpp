// Reads every line of a file holding the input, the way the sort run reads a
// page file to its end. Any byte sequence must read without a crash; a
// failure may only end the run with its error number.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/ending_for_tests.h"
#include "textio/line_files.h"

namespace {

// One scratch file for the whole fuzzing session, removed at exit.
struct ScratchFile {
  std::string path;
  ScratchFile() {
    char pattern[] = "/tmp/read_line_fuzz-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    path = pattern;
  }
  ~ScratchFile() { unlink(path.c_str()); }
};

const std::string& InputPath() {
  static const ScratchFile scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);

  runtime::ScopedEndingTrap trap;
  try {
    textio::OpenFile(path, 1, textio::ReadMode);
    size_t total = 0;
    while (textio::AtEndOfFile(1) == 0) {
      std::string line;
      textio::SelectInputChannel(1);
      textio::ReadLine(line);
      total += line.size();
      if (total > size) abort();  // a line never holds more than the file
    }
    textio::CloseFile(1);
  } catch (const runtime::ProgramEnded& ended) {
    // Only a line over the text limit may end the run.
    if (ended.code != 14 || size <= textio::kMaxTextLength) abort();
  }
  return 0;
}
