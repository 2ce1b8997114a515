// Feeds arbitrary bytes to the delimited record reader: text and number
// fields are read from a file holding the input until its data ends. Every
// input must end in values or in a numbered ending, never in a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "runtime/ending_for_tests.h"
#include "textio/line_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  textio::Channels& channels = fuzzing::PutInput("FUZZ.DAT", data, size).channels;
  try {
    channels.OpenFile("FUZZ.DAT", 1, textio::ReadMode);
    // The first byte picks the order of text and number fields, so both
    // scanners meet every kind of input.
    unsigned pattern = size > 0 ? data[0] : 0;
    std::string text;
    double number = 0;
    for (unsigned i = 0; channels.AtEndOfFile(1) == 0; ++i) {
      channels.SelectInputChannel(1);
      if ((pattern >> (i % 8)) & 1) {
        channels.ReadRealField(number);
      } else {
        channels.ReadTextField(text);
        if (text.size() > textio::kMaxTextLength) std::abort();
      }
      channels.EndRead();
    }
  } catch (const runtime::ProgramEnded&) {
  }
  channels.CloseAllChannels();
  return 0;
}
