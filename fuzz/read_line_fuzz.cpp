// Reads every line of a file holding the input, the way the sort run reads a
// page file to its end. Any byte sequence must read without a crash; a
// failure may only end the run with its error number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "runtime/ending_for_tests.h"
#include "textio/line_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  textio::Channels& channels = fuzzing::PutInput("INPUT.DAT", data, size).channels;
  try {
    channels.OpenFile("INPUT.DAT", 1, textio::ReadMode);
    size_t total = 0;
    while (channels.AtEndOfFile(1) == 0) {
      std::string line;
      channels.SelectInputChannel(1);
      channels.ReadLine(line);
      total += line.size();
      if (total > size) std::abort();  // a line never holds more than the file
    }
    channels.CloseFile(1);
  } catch (const runtime::ProgramEnded& ended) {
    // Only a line over the text limit may end the run.
    if (ended.code != 14 || size <= textio::kMaxTextLength) std::abort();
  }
  channels.CloseAllChannels();
  return 0;
}
