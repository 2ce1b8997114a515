// Line counting: FileLineCount with the run's 4096-blank buffer and with a
// 65,536-byte buffer, against a plain read(2)-and-memchr loop with the same
// buffer sizes, on one large file of CR LF lines made here (in the page cache
// by the time it is measured). Bytes per second is the file's throughput.
//
// Own flags (after Google Benchmark's): --file_mib=N (default 256) and
// --dir=PATH (default: the system's temporary directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fileutil/fileutil.h"
#include "platform/posix_platform.h"

namespace {

std::string gFileName;
int64_t gFileSize = 0;

// Lines of 20 to 99 bytes, each ended by CR LF, like the lines of a page.
void MakeFile(const std::string& name, int64_t size) {
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::string block;
  uint32_t seed = 12345;
  int64_t written = 0;
  while (written < size) {
    block.clear();
    while (block.size() < (1 << 20)) {
      seed = seed * 1103515245u + 12345u;
      size_t length = 20 + (seed >> 16) % 80;
      for (size_t i = 0; i < length; ++i) block.push_back(static_cast<char>('a' + (i + seed) % 26));
      block += "\r\n";
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(size - written, block.size()));
    std::fwrite(block.data(), 1, n, file);
    written += static_cast<int64_t>(n);
  }
  std::fclose(file);
}

// The count FileLineCount gives (before its 16-bit wrap): the CR bytes, and
// one more when the text after the last CR, trailing LF bytes aside, is not
// empty.
int64_t MemchrLineCount(const char* name, char* buffer, size_t length) {
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) return -1;
  int64_t count = 0;
  bool readAny = false;
  char lastNotLf = '\r';
  for (;;) {
    ssize_t n = ::read(fd, buffer, length);
    if (n <= 0) break;
    readAny = true;
    const char* p = buffer;
    const char* end = buffer + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p))))) {
      ++count;
      ++p;
    }
    for (const char* q = end; q != buffer;) {
      if (*--q != '\n') {
        lastNotLf = *q;
        break;
      }
    }
  }
  ::close(fd);
  if (readAny && lastNotLf != '\r') ++count;
  return count;
}

void BM_FileLineCount(benchmark::State& state) {
  platform::PosixPlatform posix;
  fileutil::FileRoutines files(posix);
  std::string workBuffer(static_cast<size_t>(state.range(0)), ' ');
  int32_t lines = 0;
  for (auto _ : state) {
    lines = files.FileLineCount(gFileName, workBuffer);
    benchmark::DoNotOptimize(lines);
  }
  if (lines < 0) state.SkipWithError("FileLineCount failed");
  state.counters["lines_mod_65536"] = lines;
  state.SetBytesProcessed(state.iterations() * gFileSize);
}
BENCHMARK(BM_FileLineCount)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_ReadMemchr(benchmark::State& state) {
  std::string buffer(static_cast<size_t>(state.range(0)), ' ');
  int64_t lines = 0;
  for (auto _ : state) {
    lines = MemchrLineCount(gFileName.c_str(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(lines);
  }
  if (lines < 0) state.SkipWithError("open failed");
  state.counters["lines_mod_65536"] = static_cast<double>(lines % 65536);
  state.SetBytesProcessed(state.iterations() * gFileSize);
}
BENCHMARK(BM_ReadMemchr)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int64_t mib = 256;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--file_mib=", 0) == 0) {
      mib = std::atoll(arg.c_str() + 11);
    } else if (arg.rfind("--dir=", 0) == 0) {
      dir = arg.substr(6);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  gFileSize = mib << 20;
  gFileName = (dir / ("pagesort_bench_lines_" + std::to_string(::getpid()) + ".txt")).string();
  MakeFile(gFileName, gFileSize);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(gFileName.c_str());
  return 0;
}
