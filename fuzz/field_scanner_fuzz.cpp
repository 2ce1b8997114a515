// Feeds arbitrary bytes to the delimited record reader: text and number
// fields are read from a file holding the input until its data ends. Every
// input must end in values or in a numbered ending, never in a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/ending_for_tests.h"
#include "runtime/fatal_error.h"
#include "textio/line_files.h"
#include "textio/records.h"

namespace {

// The input file lives in a directory of its own, made once; the reader
// opens it by a relative name from there.
const char* kFileName = "FUZZ.DAT";

char gDirectory[] = "/tmp/field-scanner-fuzz-XXXXXX";

void RemoveWorkDirectory() {
  if (chdir("/") == 0) {
    unlink((std::string(gDirectory) + "/" + kFileName).c_str());
    rmdir(gDirectory);
  }
}

void EnterWorkDirectory() {
  static bool entered = false;
  if (entered) return;
  if (mkdtemp(gDirectory) == nullptr || chdir(gDirectory) != 0) std::abort();
  std::atexit(RemoveWorkDirectory);
  // Each ending writes its report to standard output; libFuzzer reports on
  // standard error.
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
  runtime::SetChannelCloser(textio::CloseAllChannels);
  entered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkDirectory();
  std::FILE* file = std::fopen(kFileName, "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  runtime::ScopedEndingTrap trap;
  try {
    textio::OpenFile(kFileName, 1, textio::ReadMode);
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
