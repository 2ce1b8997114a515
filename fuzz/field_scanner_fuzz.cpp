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
#include "textio/line_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::PutInput("FUZZ.DAT", data, size);
  runtime::ScopedEndingTrap trap;
  try {
    textio::OpenFile("FUZZ.DAT", 1, textio::ReadMode);
    // The first byte picks the order of text and number fields, so both
    // scanners meet every kind of input.
    unsigned pattern = size > 0 ? data[0] : 0;
    std::string text;
    double number = 0;
    for (unsigned i = 0; textio::AtEndOfFile(1) == 0; ++i) {
      textio::SelectInputChannel(1);
      if ((pattern >> (i % 8)) & 1) {
        textio::ReadRealField(number);
      } else {
        textio::ReadTextField(text);
        if (text.size() > textio::kMaxTextLength) std::abort();
      }
      textio::EndRead();
    }
  } catch (const runtime::ProgramEnded&) {
  }
  textio::CloseAllChannels();
  return 0;
}
