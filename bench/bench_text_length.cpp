// The cost of reading one line, one text field and one number field through
// the file channels, at lengths of 100, 1,000, 10,000 and 32,767 bytes (the
// longest a read can give). Bytes per second is the item's own length, so its
// inverse is the time per byte, which must not grow with the length.
//
// Own flag (after Google Benchmark's): --dir=PATH for the files (default:
// the system's temporary directory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "runtime/program.h"
#include "textio/line_files.h"

namespace {

std::filesystem::path gDir;
std::vector<std::string> gMadeFiles;

constexpr int kChannel = 1;
const int64_t kLengths[] = {100, 1000, 10000, 32767};

enum class Item { kLine, kTextField, kNumberField };

// The bytes of one line holding one item of `length` bytes (a line, a text
// field without its quotes, a number field).
std::string OneLine(Item item, size_t length) {
  std::string line;
  switch (item) {
    case Item::kLine:
      for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('A' + i % 26));
      break;
    case Item::kTextField:
      line.push_back('"');
      for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('a' + i % 26));
      line.push_back('"');
      break;
    case Item::kNumberField:
      // A fraction, so any length stays in range: ".1234567890123...".
      line.push_back('.');
      for (size_t i = 1; i < length; ++i) line.push_back(static_cast<char>('0' + i % 10));
      break;
  }
  return line + "\r\n";
}

// A file of at least 4 MiB (and at least 64 items) of such lines; made once
// per item kind and length.
const std::string& FileFor(Item item, size_t length) {
  static std::string names[3][4];
  size_t lengthIndex = 0;
  while (static_cast<size_t>(kLengths[lengthIndex]) != length) ++lengthIndex;
  std::string& name = names[static_cast<int>(item)][lengthIndex];
  if (!name.empty()) return name;
  name = (gDir / ("pagesort_bench_text_" + std::to_string(::getpid()) + "_" +
                  std::to_string(static_cast<int>(item)) + "_" + std::to_string(length) + ".txt"))
             .string();
  std::string line = OneLine(item, length);
  size_t count = std::max<size_t>(64, (4u << 20) / line.size());
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    std::perror(name.c_str());
    std::exit(1);
  }
  for (size_t i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  gMadeFiles.push_back(name);
  return name;
}

// Reads one item; at the end of the file starts it again (the reopening is
// timed too, but spread over at least 64 items).
template <Item kItem>
void BM_Read(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::string& name = FileFor(kItem, length);
  // The objects of a program that reads the file, made before the timing.
  platform::PosixPlatform posix;
  runtime::Program program(posix);
  textio::Channels channels(posix, program.console, program.ending);
  channels.OpenFile(name, kChannel, textio::ReadMode);
  std::string text;
  double number = 0;
  size_t lastLength = 0;
  for (auto _ : state) {
    if (channels.AtEndOfFile(kChannel) != 0) {
      channels.CloseFile(kChannel);
      channels.OpenFile(name, kChannel, textio::ReadMode);
    }
    channels.SelectInputChannel(kChannel);
    if constexpr (kItem == Item::kLine) {
      channels.ReadLine(text);
      lastLength = text.size();
    } else if constexpr (kItem == Item::kTextField) {
      channels.ReadTextField(text);
      channels.EndRead();
      lastLength = text.size();
    } else {
      channels.ReadRealField(number);
      channels.EndRead();
      benchmark::DoNotOptimize(number);
      lastLength = length;
    }
    benchmark::DoNotOptimize(text.data());
  }
  channels.CloseFile(kChannel);
  if (lastLength != length) state.SkipWithError("the item read has the wrong length");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}

void Lengths(benchmark::internal::Benchmark* b) {
  for (int64_t length : kLengths) b->Arg(length);
}

BENCHMARK(BM_Read<Item::kLine>)->Name("BM_ReadLine")->Apply(Lengths);
BENCHMARK(BM_Read<Item::kTextField>)->Name("BM_ReadTextField")->Apply(Lengths);
BENCHMARK(BM_Read<Item::kNumberField>)->Name("BM_ReadRealField")->Apply(Lengths);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gDir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--dir=", 0) == 0) {
      gDir = arg.substr(6);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& name : gMadeFiles) std::remove(name.c_str());
  return 0;
}
