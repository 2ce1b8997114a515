// The whole run: pagesort (answering "c") on a directory of 40 pages, made
// afresh for every iteration, against minimal_run, which does the same file
// operations with plain POSIX calls. Wall time per run; the peak resident
// memory of the runs as counters. Before timing, both programs run once on
// their own fresh directory and their results are compared file by file.
//
// The directory: 40 pages of 21 lines, ten of them short (3 to 13 lines, so
// the run completes them), eight with a page password file, titles in no
// order.
//
// Own flags (after Google Benchmark's): --dir=PATH where the directories are
// made (default: the system's temporary directory); --make-dir=PATH only
// makes one such directory at PATH and exits (for counting system calls).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path gDir;
fs::path gAnswerFile;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsShort(int n) {
  return n % 4 == 2;
}  // 2, 6, 10, ..., 38: ten pages
bool HasPassword(int n) {
  return n % 5 == 3;
}  // 3, 8, 13, ..., 38: eight pages

// Every field is written in the form the run writes it (texts quoted, reals
// as their record text), so completing a short page only adds blank entries.
void MakePageDirectory(const fs::path& dir) {
  fs::create_directories(dir);
  const char* reals[] = {"0", "1", "12.5", ".5", "-3", "100", "1D+16", ".001"};
  for (int n = 1; n <= 40; ++n) {
    const int key = (n * 17) % 41;  // a permutation of 1..40: titles in no order
    std::string page = "\"Menu page " + std::to_string(100 + key) + "\"\r\n";
    const int entries = IsShort(n) ? 2 + n % 11 : 20;
    for (int e = 1; e <= entries; ++e) {
      page += "\"Program " + std::to_string(e) + " of page " + std::to_string(n) +
              "\",\"C:\",\"\\APPS\\P" + std::to_string(n) + "\",\"RUN" + std::to_string(e) +
              ".BAT\",\"B\"," + reals[(n + e) % 8] + ",\"nopass\"\r\n";
    }
    WriteFile(dir / ("PAGE" + std::to_string(n) + ".DAT"), page);
    if (HasPassword(n)) {
      WriteFile(dir / ("PAGE" + std::to_string(n) + ".PAS"), "word" + std::to_string(n) + "\r\n");
    }
  }
}

struct Child {
  int status = -1;
  long maxRssKib = 0;
};

// Runs `program` in `dir` with the answer file as standard input and
// standard output and error thrown away.
Child RunIn(const char* program, const fs::path& dir) {
  Child result;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(gAnswerFile.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.maxRssKib = usage.ru_maxrss;
  }
  return result;
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// One run of each on its own fresh directory: do they leave the same files?
bool SameResult() {
  const fs::path a = gDir / "check_pagesort";
  const fs::path b = gDir / "check_minimal";
  fs::remove_all(a);
  fs::remove_all(b);
  MakePageDirectory(a);
  MakePageDirectory(b);
  const bool ran =
      RunIn(PAGESORT_BINARY, a).status == 0 && RunIn(MINIMAL_RUN_BINARY, b).status == 0;
  const bool same = ran && Snapshot(a) == Snapshot(b);
  fs::remove_all(a);
  fs::remove_all(b);
  return same;
}

void BM_WholeRun(benchmark::State& state, const char* program) {
  const fs::path dir = gDir / "pages";
  long peakRssKib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    MakePageDirectory(dir);
    state.ResumeTiming();
    Child child = RunIn(program, dir);
    if (child.status != 0) {
      state.SkipWithError("the program did not end with status 0");
      break;
    }
    peakRssKib = std::max(peakRssKib, child.maxRssKib);
  }
  fs::remove_all(dir);
  state.counters["peak_rss_kib"] = static_cast<double>(peakRssKib);
}
BENCHMARK_CAPTURE(BM_WholeRun, pagesort, PAGESORT_BINARY)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeRun, minimal, MINIMAL_RUN_BINARY)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SameResult(benchmark::State& state) {
  bool same = false;
  for (auto _ : state) same = SameResult();
  state.counters["same_files_as_minimal"] = same ? 1 : 0;
}
BENCHMARK(BM_SameResult)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gDir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--make-dir=", 0) == 0) {
      MakePageDirectory(arg.substr(11));
      return 0;
    }
    if (arg.rfind("--dir=", 0) == 0) {
      gDir = arg.substr(6);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  gDir /= "pagesort_bench_run_" + std::to_string(::getpid());
  fs::create_directories(gDir);
  gAnswerFile = gDir / "answer";
  WriteFile(gAnswerFile, "c");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gDir);
  return 0;
}
