// The whole run: pagesort (answering "c") on a directory of 40 pages, against
// minimal_run, which does the same file operations with plain POSIX calls,
// and against itself in a directory crowded with other files. Before timing,
// both programs run once on their own fresh directory and their results are
// compared file by file.
//
// Wall time is taken from pairs of runs: the two sides of a comparison run
// one after the other, each on its own directory with fresh pages, and the
// pair's ratio is the first side's time over the second's; the figure is the
// median of the ratios. The side that runs first alternates from pair to
// pair, and every directory's files are on disk before a run starts (so that
// no run pays for flushing what the benchmark or the run before it left). A
// pair sees one flush latency on both sides, but that latency drifts over
// tens of seconds and does not move the two sides alike (part of a run's
// time is not the disk's), so the pairs of the two comparisons are taken in
// turn, and each comparison spans the whole series.
//
// The directory: 40 pages of 21 lines, ten of them short (3 to 13 lines, so
// the run completes them), eight with a page password file, titles in no
// order. The crowded one holds 10,000 other files besides (NOTES00001.TXT
// and on), which no run touches.
//
// The dry run's memory: pagesort --dry-run on such a directory with a large
// sparse stale backup (PAGE7.BAK) beside the pages, under a 4 GiB limit of
// address space, against a real run's peak on the same kind of directory.
//
// Own flags (after Google Benchmark's):
//   --dir=PATH        where the directories are made (default: the system's
//                     temporary directory)
//   --pairs=N         timed pairs of each comparison (default 1000)
//   --warmup=N        pairs of each run first and not counted (default 10)
//   --sparse_mib=N    size of the sparse backup beside the dry run's pages
//                     (default 600)
//   --make-dir=PATH   only makes one page directory at PATH and exits (for
//                     counting system calls)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path gDir;
fs::path gAnswerFile;
int gPairs = 1000;
int gWarmup = 10;
int64_t gSparseMib = 600;

constexpr int kCrowd = 10000;
constexpr const char* kNotePrefix = "NOTES";
constexpr rlim_t kDryRunAddressSpace = rlim_t{4} << 30;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes out everything of the file system that holds `dir`: a run then
// starts with nothing of the benchmark's, or of the run before it, left to
// flush. One call for all the files, where an fsync of each would add a
// hundred flushes of the disk to every pair.
void Settle(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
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

// Makes `dir` hold fresh pages: every file but the notes of a crowded
// directory goes, and the pages are written anew.
void FreshPages(const fs::path& dir) {
  if (fs::exists(dir)) {
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(kNotePrefix, 0) != 0) old.push_back(entry.path());
    }
    for (const fs::path& path : old) fs::remove_all(path);
  }
  MakePageDirectory(dir);
}

// 10,000 small files of names no run touches.
void AddCrowd(const fs::path& dir) {
  fs::create_directories(dir);
  for (int i = 1; i <= kCrowd; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d.TXT", kNotePrefix, i);
    WriteFile(dir / name, "Note " + std::to_string(i) + "\r\n");
  }
}

struct Child {
  int status = -1;
  long maxRssKib = 0;
  double seconds = 0;
};

double Now() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `program` (with `argument`, when given) in `dir` with the answer file
// as standard input and standard output and error thrown away; a limit of
// address space other than 0 is set in the child. The time is from the fork
// to the end of the wait.
Child RunIn(const char* program, const fs::path& dir, const char* argument = nullptr,
            rlim_t addressSpace = 0) {
  Child result;
  const double start = Now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(gAnswerFile.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    if (addressSpace != 0) {
      struct rlimit limit = {addressSpace, addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(program, program, argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.seconds = Now() - start;
    // A signal counts as a shell counts it: 128 and its number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One side of a paired comparison: a program and the directory it runs in.
struct Side {
  const char* program;
  fs::path dir;
};

// A comparison of two sides in pairs, and what its counted pairs gave.
struct Series {
  Series(Side a, Side b) : first(std::move(a)), second(std::move(b)) {}
  Side first, second;
  std::vector<double> ratios, firstMs, secondMs;
  long firstRss = 0, secondRss = 0;
};

// One pair of the series: both directories get fresh pages, the disk is
// settled, and the two sides run (the second first in an odd pair, with the
// disk settled between them). A pair before `counted` only warms up. False
// when a program fails.
bool RunPair(Series& series, int pair, bool counted) {
  FreshPages(series.first.dir);
  FreshPages(series.second.dir);
  Settle(gDir);
  const bool swap = pair % 2 == 1;
  const Side& a = swap ? series.second : series.first;
  const Side& b = swap ? series.first : series.second;
  const Child ranA = RunIn(a.program, a.dir);
  Settle(gDir);
  const Child ranB = RunIn(b.program, b.dir);
  if (ranA.status != 0 || ranB.status != 0) return false;
  const Child& first = swap ? ranB : ranA;
  const Child& second = swap ? ranA : ranB;
  series.firstRss = std::max(series.firstRss, first.maxRssKib);
  series.secondRss = std::max(series.secondRss, second.maxRssKib);
  if (counted) {
    series.ratios.push_back(first.seconds / second.seconds);
    series.firstMs.push_back(first.seconds * 1e3);
    series.secondMs.push_back(second.seconds * 1e3);
  }
  return true;
}

// The series' counters, each name after `prefix`: the number of pairs, the
// median, least and greatest pair ratio, each side's median time and peak
// resident memory.
void Report(benchmark::State& state, const std::string& prefix, const Series& series) {
  const std::vector<double>& ratios = series.ratios;
  state.counters[prefix + "pairs"] = static_cast<double>(ratios.size());
  state.counters[prefix + "ratio_median"] = Median(ratios);
  state.counters[prefix + "ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters[prefix + "ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters[prefix + "first_median_ms"] = Median(series.firstMs);
  state.counters[prefix + "second_median_ms"] = Median(series.secondMs);
  state.counters[prefix + "first_peak_rss_kib"] = static_cast<double>(series.firstRss);
  state.counters[prefix + "second_peak_rss_kib"] = static_cast<double>(series.secondRss);
}

// Two comparisons, their pairs taken in turn so that each spans the whole
// time of both: pagesort against minimal_run, each on a clean directory of
// its own (counters vs_minimal_*), and pagesort on a crowded directory
// against pagesort on a clean one (counters crowded_*).
void BM_WholeRunPairs(benchmark::State& state) {
  Series vsMinimal{{PAGESORT_BINARY, gDir / "pages_pagesort"},
                   {MINIMAL_RUN_BINARY, gDir / "pages_minimal"}};
  Series crowded{{PAGESORT_BINARY, gDir / "pages_crowded"},
                 {PAGESORT_BINARY, gDir / "pages_clean"}};
  AddCrowd(crowded.first.dir);
  for (auto _ : state) {
    for (int pair = 0; pair < gWarmup + gPairs; ++pair) {
      if (!RunPair(vsMinimal, pair, pair >= gWarmup) || !RunPair(crowded, pair, pair >= gWarmup)) {
        state.SkipWithError("a program did not end with status 0");
        return;
      }
    }
  }
  for (const Series* series : {&vsMinimal, &crowded}) {
    fs::remove_all(series->first.dir);
    fs::remove_all(series->second.dir);
  }
  Report(state, "vs_minimal_", vsMinimal);
  Report(state, "crowded_", crowded);
}

// Fresh pages with a sparse stale backup beside PAGE7.DAT: it takes no room
// on the disk, yet reads as that many zero bytes.
void SparseBackupPages(const fs::path& dir) {
  FreshPages(dir);
  const fs::path backup = dir / "PAGE7.BAK";
  int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (::ftruncate(fd, static_cast<off_t>(gSparseMib) << 20) != 0) std::perror("ftruncate");
    ::close(fd);
  }
}

// The dry run's peak resident memory under a 4 GiB limit of address space
// (a dry run that exceeds it fails, and dry_run_ok is 0), and a real run's
// on the same kind of directory.
void BM_DryRunMemory(benchmark::State& state) {
  const fs::path dir = gDir / "pages_sparse";
  Child dry, real;
  for (auto _ : state) {
    SparseBackupPages(dir);
    dry = RunIn(PAGESORT_BINARY, dir, "--dry-run", kDryRunAddressSpace);
    SparseBackupPages(dir);
    real = RunIn(PAGESORT_BINARY, dir);
  }
  fs::remove_all(dir);
  if (real.status != 0) {
    state.SkipWithError("the run beside the sparse backup did not end with status 0");
    return;
  }
  state.counters["dry_run_ok"] = dry.status == 0 ? 1 : 0;
  state.counters["dry_run_status"] = dry.status;
  state.counters["dry_run_peak_rss_kib"] = static_cast<double>(dry.maxRssKib);
  state.counters["run_peak_rss_kib"] = static_cast<double>(real.maxRssKib);
  state.counters["sparse_mib"] = static_cast<double>(gSparseMib);
  state.counters["dry_run_limit_mib"] = static_cast<double>(kDryRunAddressSpace >> 20);
}

void BM_SameResult(benchmark::State& state) {
  bool same = false;
  for (auto _ : state) same = SameResult();
  state.counters["same_files_as_minimal"] = same ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gDir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* flag) {
      return std::atoll(arg.substr(std::strlen(flag)).c_str());
    };
    if (arg.rfind("--make-dir=", 0) == 0) {
      MakePageDirectory(arg.substr(11));
      return 0;
    }
    if (arg.rfind("--dir=", 0) == 0) {
      gDir = arg.substr(6);
    } else if (arg.rfind("--pairs=", 0) == 0) {
      gPairs = static_cast<int>(value("--pairs="));
    } else if (arg.rfind("--warmup=", 0) == 0) {
      gWarmup = static_cast<int>(value("--warmup="));
    } else if (arg.rfind("--sparse_mib=", 0) == 0) {
      gSparseMib = value("--sparse_mib=");
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (gPairs < 1 || gWarmup < 0 || gSparseMib < 1) {
    std::fprintf(stderr, "--pairs and --sparse_mib must be at least 1, --warmup at least 0\n");
    return 2;
  }
  gDir /= "pagesort_bench_run_" + std::to_string(::getpid());
  fs::create_directories(gDir);
  gAnswerFile = gDir / "answer";
  WriteFile(gAnswerFile, "c");
  // Each is one series, run once: its counters are its figures.
  const std::pair<const char*, void (*)(benchmark::State&)> series[] = {
      {"BM_SameResult", BM_SameResult},
      {"BM_WholeRunPairs", BM_WholeRunPairs},
      {"BM_DryRunMemory", BM_DryRunMemory}};
  for (const auto& [name, function] : series) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gDir);
  return 0;
}
