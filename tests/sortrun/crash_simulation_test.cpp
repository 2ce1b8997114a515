// The crash simulator: the whole program on an in-memory directory that
// knows what each call made durable. For every call k of a run it takes the
// three states a crash just before call k can leave (the process killed;
// every name change kept but file bytes only as far as an fsync made them
// durable; names only as of the last fsync of the directory), runs the
// program again on each, and checks that the result is exactly what an
// uninterrupted run gives: every page once under the names 1..n with its
// own password, every other file untouched, no journal. Then it crashes
// those recovery runs at each of their calls in the same three ways and
// runs once more. Last, on every distinct crash state of a run, it does
// what a user may do before running pagesort again (copy the pages back,
// remove the backups, edit a written page, damage the journal's last
// record, add a page) and checks that the rerun recovers without losing
// anything or changes nothing at all.
//
// The same sweeps take the states of a crash that keeps any subset of the
// name changes made since the directory was last synced, as a file system
// that does not write its metadata in order can leave them (every subset,
// or a sample where there are too many), and of the recovery runs too: all
// must recover by themselves. And the crash states copied with every file a
// new inode (and new times) must recover as the states themselves do.
//
// Each run is a forked child of the test process, so the program starts
// with its state fresh, answers C from a pipe and ends as it always does
// (or, in the many runs of the sweeps of the unordered crash, at once after
// its ending has run all its steps).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "e2e/foresight.h"
#include "platform/platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/program.h"
#include "sortrun/sort_run.h"
#include "support/memory_platform.h"
#include "support/menu_pages.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sortrun {
namespace {

using platform::CrashKind;
using platform::DirectoryImage;
using platform::FileImage;
using testsupport::EntryLine;
using testsupport::Lines;
using testsupport::TitleLine;

// ------------------------------------------------------------ an image as bytes

void PutNumber(std::string& out, uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutWide(std::string& out, uint64_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// The image in name order, so that two images of the same files compare
// equal whatever order their directories list them in.
std::string Encode(DirectoryImage image) {
  std::sort(image.begin(), image.end(),
            [](const FileImage& a, const FileImage& b) { return a.name < b.name; });
  std::string out;
  PutNumber(out, static_cast<uint32_t>(image.size()));
  for (const FileImage& file : image) {
    PutText(out, file.name);
    PutText(out, file.bytes);
    PutNumber(out, file.mode);
    out.push_back(file.directory ? 1 : 0);
    // A file keeps its identity and owner across a crash.
    PutWide(out, file.inode);
    PutWide(out, static_cast<uint64_t>(file.modified));
    PutNumber(out, file.owner);
    PutNumber(out, file.group);
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint32_t Number() {
    uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  uint64_t Wide() {
    uint64_t value = 0;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string Text() {
    uint32_t size = Number();
    std::string text(bytes_.substr(at_, size));
    at_ += size;
    return text;
  }
  char Byte() { return bytes_[at_++]; }
  bool Done() const { return at_ >= bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

DirectoryImage Decode(std::string_view bytes) {
  Reader in(bytes);
  DirectoryImage image(in.Number());
  for (FileImage& file : image) {
    file.name = in.Text();
    file.bytes = in.Text();
    file.mode = in.Number();
    file.directory = in.Byte() != 0;
    file.inode = in.Wide();
    file.modified = static_cast<int64_t>(in.Wide());
    file.owner = in.Number();
    file.group = in.Number();
  }
  return image;
}

// The image without what a crash keeps but a result is not judged by (the
// identity of each file): two runs that leave the same files, made in
// another order, leave the same content.
std::string Content(const std::string& encoded) {
  DirectoryImage image = Decode(encoded);
  for (FileImage& file : image) file.inode = 0, file.modified = 0;
  return Encode(image);
}

std::string Describe(const DirectoryImage& image) {
  std::string text;
  for (const FileImage& file : image) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", file.mode);
    text += "  " + file.name + " (" + std::to_string(file.bytes.size()) + " bytes, " + mode + ") ";
    std::string start = file.bytes.substr(0, 24);
    for (char& c : start) {
      if (c == '\r' || c == '\n') c = '|';
    }
    text += start + "\n";
  }
  return text;
}

// ------------------------------------------------------------ one run in a child

struct RunResult {
  int status = -1;                   // the exit status; -1 when it did not exit
  std::string errors;                // what it wrote on standard error
  std::string finalImage;            // encoded
  std::vector<std::string> crashes;  // encoded, distinct
  uint32_t crashStates = 0;          // states taken, before removing repeats
  // The same of the unordered crash (kAnyNamesKept): the distinct states
  // sent (those of the shard asked for), how many there are, and how many
  // were taken with repeats.
  std::vector<std::string> unordered;
  uint32_t unorderedDistinct = 0;
  uint32_t unorderedStates = 0;
};

// What a run collects before each of its calls.
struct Collect {
  // The states of a kill, of every name change kept and of names as synced.
  bool ordered = false;
  // The states of the unordered crash, every subset of the name changes or
  // a sample of them as `sampling` says; of the distinct ones only every
  // `shards`th from the `shard`th is sent, the others counted.
  bool unordered = false;
  platform::CrashSampling sampling = {};
  uint32_t shards = 1;
  uint32_t shard = 0;
};

// The child's side: the platform and the pipe that the ending reports on.
platform::MemoryPlatform* gChildPlatform = nullptr;
int gChildPipe = -1;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) _exit(120);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void SendMessage(char kind, std::string_view payload) {
  std::string message(1, kind);
  PutNumber(message, static_cast<uint32_t>(payload.size()));
  message.append(payload);
  WriteAll(gChildPipe, message);
}

void SendFinalImage() {
  if (gChildPlatform != nullptr) SendMessage('F', Encode(gChildPlatform->Image()));
}

// The child's collection of the unordered crash's states before each call.
// They are taken anew only when the platform changed since the last call;
// until then they are the last call's once more.
struct UnorderedCollector {
  std::unordered_set<size_t> seen;
  uint64_t version = UINT64_MAX;
  uint32_t taken = 0;

  void BeforeCall(const Collect& collect) {
    if (gChildPlatform->Version() != version) {
      version = gChildPlatform->Version();
      const std::vector<DirectoryImage> images =
          gChildPlatform->CrashImages(CrashKind::kAnyNamesKept, collect.sampling);
      taken = static_cast<uint32_t>(images.size());
      for (const DirectoryImage& image : images) {
        std::string crash = Encode(image);
        if (!seen.insert(std::hash<std::string>()(crash)).second) continue;
        const bool ours = (seen.size() - 1) % collect.shards == collect.shard;
        SendMessage(ours ? 'U' : 'V', ours ? std::string_view(crash) : std::string_view());
      }
    }
    std::string count;
    PutNumber(count, taken);
    SendMessage('u', count);
  }
};

// How a child ends: as the program always does (std::exit, with the
// build's exit-time checks, the sanitizers' leak check among them), or at
// once after the program's ending has run all its steps and the final image
// is sent. The sweeps of many thousand runs end most of them at once, and
// leave the leak check to the others.
enum class End : uint8_t { kAsAlways, kAtOnce };

// Runs pagesort on `image`, answering C, and sends what `collect` asks for.
RunResult RunOn(const std::string& image, const Collect& collect, End end = End::kAsAlways) {
  int report[2];
  int input[2];
  if (pipe(report) != 0 || pipe(input) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  // Standard error goes to a file in memory, read once the child is done.
  const int errors = memfd_create("stderr", 0);
  if (errors < 0) {
    ADD_FAILURE() << "memfd_create";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(input[1]);
    dup2(input[0], STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    gChildPipe = report[1];
    gChildPlatform = new platform::MemoryPlatform(Decode(image));
    if (collect.ordered || collect.unordered) {
      auto* seen = new std::unordered_set<size_t>;
      auto* unordered = new UnorderedCollector;
      gChildPlatform->SetBeforeCall([seen, unordered, collect] {
        for (CrashKind kind : {CrashKind::kKilled, CrashKind::kNamesKept, CrashKind::kSyncedOnly}) {
          if (!collect.ordered) break;
          std::string crash = Encode(gChildPlatform->CrashImage(kind));
          // A state seen before is only counted.
          bool fresh = seen->insert(std::hash<std::string>()(crash)).second;
          SendMessage(fresh ? 'C' : 'c', fresh ? std::string_view(crash) : std::string_view());
        }
        if (collect.unordered) unordered->BeforeCall(collect);
      });
    }
    std::atexit(SendFinalImage);
    // The program's start-up, then the run.
    runtime::Program program(*gChildPlatform);
    if (end == End::kAsAlways) runtime::RunProgram(program, SortRun);
    runtime::ScopedEndingTrap trap(program.ending);
    try {
      runtime::RunProgram(program, SortRun);
    } catch (const runtime::ProgramEnded& ended) {
      SendFinalImage();
      std::fflush(nullptr);
      _exit(ended.status);
    }
    _exit(121);
  }
  close(report[1]);
  close(input[0]);
  WriteAll(input[1], "c");
  close(input[1]);

  RunResult result;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (off_t at = 0;;) {
    ssize_t n = pread(errors, buffer, sizeof buffer, at);
    if (n <= 0) break;
    result.errors.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(errors);
  for (size_t at = 0; at + 5 <= bytes.size();) {
    char kind = bytes[at];
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 1, sizeof size);
    std::string payload = bytes.substr(at + 5, size);
    at += 5 + size;
    if (kind == 'F') result.finalImage = std::move(payload);
    if (kind == 'C') result.crashes.push_back(std::move(payload));
    if (kind == 'C' || kind == 'c') ++result.crashStates;
    if (kind == 'U') result.unordered.push_back(std::move(payload));
    if (kind == 'U' || kind == 'V') ++result.unorderedDistinct;
    if (kind == 'u') result.unorderedStates += Reader(payload).Number();
  }
  return result;
}

RunResult RunOn(const std::string& image, bool collect) {
  return RunOn(image, Collect{.ordered = collect});
}

// ------------------------------------------------------------ the directories

// A complete page whose entries name it, so that pages can be told apart;
// short entries, so that the sweeps stay quick.
std::string Page(const std::string& title) {
  std::string page = TitleLine(title);
  for (int i = 1; i <= 20; ++i) {
    page += EntryLine(title + " " + std::to_string(i), "C:", "\\M", "GO.BAT", "B", "0", "np");
  }
  return page;
}

FileImage File(std::string name, std::string bytes, uint32_t mode = 0644) {
  return FileImage{std::move(name), std::move(bytes), mode, false};
}

// Six pages out of title order: three password files (one whose first line
// is empty), a short page whose completion changes its bytes, a stale
// backup beside its page, a password file without page that the rewrite
// replaces (page 5's number goes to Fox, which has a password), and a file
// of another name.
DirectoryImage SixPages() {
  return {
      File("PAGE1.DAT", Page("Fox")),
      File("PAGE1.PAS", "fox pw\r\n", 0600),
      File("PAGE2.DAT", Page("Alpha")),
      File("PAGE2.PAS", "alpha pw\r\nsecond line\r\n", 0600),
      File("PAGE3.DAT", Lines({"\"Echo\"", "\"e1\",\"D:\",\"\",\"\",\"P\",007.50,\"pw\"",
                               "\"e2\",,\"x\",\"y\",,3,\"z\""})),
      File("PAGE4.DAT", Page("Bravo")),
      File("PAGE4.PAS", "\r\nnot a password\r\n", 0640),
      File("PAGE5.PAS", "orphan pw\r\n", 0604),
      File("PAGE6.DAT", Page("Charlie")),
      File("PAGE6.BAK", "stale backup\r\n"),
      File("PAGE8.DAT", Page("Zulu")),
      File("MENU.CFG", "not a page\r\n"),
  };
}

DirectoryImage FortyPages() {
  DirectoryImage image;
  for (int n = 1; n <= 40; ++n) {
    std::string t = std::to_string(n);
    image.push_back(File("PAGE" + t + ".DAT", Page("Title " + std::to_string(1000 - n))));
    if (n % 3 == 0) image.push_back(File("PAGE" + t + ".PAS", "pw " + t + "\r\n", 0600));
  }
  return image;
}

// ------------------------------------------------------------ the sweep

constexpr int kShards = 12;

struct Sweep {
  std::string expected;  // the directory after an uninterrupted run
  // ... and after a second run on that result: a run whose interrupted
  // predecessor it finishes sorts the sorted pages once more, and a password
  // file that the first run overwrote (keeping its mode) is then written
  // anew (with the mode of a new password file).
  std::string expectedAgain;
  std::vector<std::string> firstCrashes;
  uint32_t firstStates = 0;
  // The unordered crash's states of the run, when asked for: those sent,
  // how many are distinct, how many were taken.
  std::vector<std::string> firstUnordered;
  uint32_t firstUnorderedDistinct = 0;
  uint32_t firstUnorderedStates = 0;
};

Sweep Prepare(const DirectoryImage& start, const Collect& collect = {.ordered = true}) {
  Sweep sweep;
  std::string image = Encode(start);
  RunResult clean = RunOn(image, collect);
  EXPECT_EQ(clean.status, 0);
  sweep.expected = clean.finalImage;
  RunResult again = RunOn(sweep.expected, /*collect=*/false);
  EXPECT_EQ(again.status, 0);
  sweep.expectedAgain = again.finalImage;
  sweep.firstCrashes = clean.crashes;
  sweep.firstStates = clean.crashStates;
  sweep.firstUnordered = std::move(clean.unordered);
  sweep.firstUnorderedDistinct = clean.unorderedDistinct;
  sweep.firstUnorderedStates = clean.unorderedStates;
  // The run has something to show: the directory did change.
  EXPECT_TRUE(sweep.expected != image);
  return sweep;
}

// For the one who investigates a failure: with PAGESORT_CRASH_DUMP naming a
// directory, the state that failed is written there as files.
void Dump(const std::string& state) {
  const char* where = std::getenv("PAGESORT_CRASH_DUMP");
  if (where == nullptr) return;
  for (const FileImage& file : Decode(state)) {
    std::string path = std::string(where) + "/" + file.name;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
      std::fclose(out);
      chmod(path.c_str(), file.mode);
    }
  }
}

bool Sorted(const Sweep& sweep, const std::string& image) {
  return Content(image) == Content(sweep.expected) ||
         Content(image) == Content(sweep.expectedAgain);
}

// What a sweep ran: the runs checked, and those of them that refused to
// act (exit status 75, the status of a journal that recovery will not act
// on). After a crash, and only a crash, there must be none.
struct Tally {
  uint32_t checked = 0;
  uint32_t refused = 0;
};

constexpr int kRefused = 75;

// Runs the program on `state` and checks the result; with `crashAgain`,
// also on each crash state of that recovery run (every one, or `sample` of
// them chosen by `random`). Adds the runs to `tally`.
void CheckRecovery(const Sweep& sweep, const std::string& state, bool crashAgain, size_t sample,
                   std::mt19937& random, Tally& tally) {
  RunResult recovery = RunOn(state, crashAgain);
  ++tally.checked;
  if (recovery.status == kRefused) ++tally.refused;
  EXPECT_EQ(recovery.status, 0) << "a run after the crash state\n" << Describe(Decode(state));
  EXPECT_TRUE(Sorted(sweep, recovery.finalImage))
      << "after the crash state\n"
      << Describe(Decode(state)) << "the run left\n"
      << Describe(Decode(recovery.finalImage)) << "instead of\n"
      << Describe(Decode(sweep.expected));
  if (::testing::Test::HasFailure()) Dump(state);
  if (!crashAgain || ::testing::Test::HasFailure()) return;
  std::vector<std::string> again = recovery.crashes;
  if (sample < again.size()) {
    std::shuffle(again.begin(), again.end(), random);
    again.resize(sample);
  }
  for (const std::string& second : again) {
    RunResult last = RunOn(second, false);
    ++tally.checked;
    if (last.status == kRefused) ++tally.refused;
    EXPECT_EQ(last.status, 0);
    EXPECT_TRUE(Sorted(sweep, last.finalImage)) << "after a crash of the recovery of\n"
                                                << Describe(Decode(state)) << "in the state\n"
                                                << Describe(Decode(second)) << "the run left\n"
                                                << Describe(Decode(last.finalImage));
    if (::testing::Test::HasFailure()) {
      Dump(second);
      break;
    }
  }
}

class CrashSimulationTest : public ::testing::TestWithParam<int> {};

TEST_P(CrashSimulationTest, SixPagesSurviveACrashAtEveryCallAndInEveryRecovery) {
  const Sweep sweep = Prepare(SixPages());
  ASSERT_GT(sweep.firstCrashes.size(), 50u);
  std::mt19937 random(7);
  Tally tally;
  for (size_t i = GetParam(); i < sweep.firstCrashes.size(); i += kShards) {
    CheckRecovery(sweep, sweep.firstCrashes[i], /*crashAgain=*/true, SIZE_MAX, random, tally);
    if (HasFailure()) break;
  }
  std::cout << "six pages, shard " << GetParam() << ": " << sweep.firstStates
            << " crash states of the run (" << sweep.firstCrashes.size() << " distinct), "
            << tally.checked << " runs checked, " << tally.refused << " refused\n";
  RecordProperty("runs_checked", static_cast<int>(tally.checked));
  RecordProperty("runs_refused", static_cast<int>(tally.refused));
  EXPECT_EQ(tally.refused, 0u);
}

TEST_P(CrashSimulationTest, FortyPagesSurviveACrashAtEveryCall) {
  const Sweep sweep = Prepare(FortyPages());
  ASSERT_GT(sweep.firstCrashes.size(), 200u);
  std::mt19937 random(1000 + GetParam());
  Tally tally;
  size_t index = 0;
  for (size_t i = GetParam(); i < sweep.firstCrashes.size(); i += kShards, ++index) {
    // Every crash state of the run; of the recovery runs' own crash states
    // a seeded sample (every 8th recovery, 4 states each).
    bool crashAgain = index % 8 == 0;
    CheckRecovery(sweep, sweep.firstCrashes[i], crashAgain, 4, random, tally);
    if (HasFailure()) break;
  }
  std::cout << "forty pages, shard " << GetParam() << ": " << sweep.firstStates
            << " crash states of the run (" << sweep.firstCrashes.size() << " distinct), "
            << tally.checked << " runs checked, " << tally.refused << " refused\n";
  RecordProperty("runs_checked", static_cast<int>(tally.checked));
  RecordProperty("runs_refused", static_cast<int>(tally.refused));
  EXPECT_EQ(tally.refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashSimulationTest, ::testing::Range(0, kShards));

// ------------------------------------------------------------ the unordered crash
//
// A file system that does not write its metadata in order (FAT, and others)
// can keep any subset of the name changes made since the directory was last
// synced, each file with its bytes as of its last flush (memory_platform.h
// says which subsets a real file system can leave). Every such state of a
// run, and of the runs that recover one, must recover by itself as the
// ordered ones do: status 0, never a refusal, the uninterrupted run's
// result. These sweeps go on after a failure, so that their counts say how
// many states fail; the first few failures are described, the first dumped.

// What a sweep of the unordered crash ran: the runs checked, those that
// refused (status 75) and those that failed (a refusal, another status, or
// a result that is not the uninterrupted run's).
struct Findings {
  uint32_t checked = 0;
  uint32_t refused = 0;
  uint32_t failed = 0;
};

constexpr uint32_t kDescribed = 3;

// Judges the run on `state`, a crash state of the run or, with `origin`, of
// the recovery of the state `origin`; true when it passed.
bool Judge(const Sweep& sweep, const std::string& state, const RunResult& run, Findings& findings,
           const std::string* origin = nullptr) {
  ++findings.checked;
  if (run.status == kRefused) ++findings.refused;
  if (run.status == 0 && Sorted(sweep, run.finalImage)) return true;
  if (findings.failed++ < kDescribed) {
    ADD_FAILURE() << (origin != nullptr
                          ? "after a crash of the recovery of\n" + Describe(Decode(*origin))
                          : std::string())
                  << "the crash state\n"
                  << Describe(Decode(state)) << "gave status " << run.status << " and "
                  << (run.errors.empty() ? "no standard error\n" : run.errors) << "and left\n"
                  << Describe(Decode(run.finalImage)) << "instead of\n"
                  << Describe(Decode(sweep.expected));
    if (findings.failed == 1) Dump(state);
  }
  return false;
}

// Prints and records what a sweep found, and expects no failure: `taken`
// unordered crash states, `distinct` of them distinct (in each run that
// took them), and the runs.
void Report(const std::string& what, uint32_t taken, uint32_t distinct, const Findings& findings) {
  std::cout << what << ": " << taken << " unordered crash states (" << distinct << " distinct), "
            << findings.checked << " runs checked, " << findings.refused << " refused, "
            << findings.failed << " failed\n";
  ::testing::Test::RecordProperty("unordered_states_taken", static_cast<int>(taken));
  ::testing::Test::RecordProperty("unordered_states", static_cast<int>(distinct));
  ::testing::Test::RecordProperty("runs_checked", static_cast<int>(findings.checked));
  ::testing::Test::RecordProperty("runs_refused", static_cast<int>(findings.refused));
  ::testing::Test::RecordProperty("runs_failed", static_cast<int>(findings.failed));
  EXPECT_EQ(findings.refused, 0u);
  EXPECT_EQ(findings.failed, 0u);
}

// `count` of `states` drawn by `random` (all of them when there are no more).
std::vector<std::string> Drawn(std::vector<std::string> states, size_t count,
                               std::mt19937& random) {
  if (count < states.size()) {
    std::shuffle(states.begin(), states.end(), random);
    states.resize(count);
  }
  return states;
}

// A recovery crashed again: a light sample of its unordered states (a
// recovery run sorts after it recovers, so its later states are a run's
// again), with or without its ordered ones.
constexpr platform::CrashSampling kLightSampling{
    .everySubsetUpTo = 4, .drawn = 4, .oneInOrOut = false};

// Runs the program on each state of `states`, then on a sample of the
// crash states, as `again` collects them, of every `crashAgainEvery`th of
// those recoveries.
void CheckUnordered(const Sweep& sweep, const std::vector<std::string>& states,
                    size_t crashAgainEvery, const Collect& again, size_t sample,
                    std::mt19937& random, Findings& findings) {
  for (size_t i = 0; i < states.size(); ++i) {
    // A recovery crashed again ends as always, with the exit-time checks.
    const bool crashAgain = i % crashAgainEvery == 0;
    RunResult recovery = RunOn(states[i], crashAgain ? again : Collect{},
                               crashAgain ? End::kAsAlways : End::kAtOnce);
    if (!Judge(sweep, states[i], recovery, findings) || !crashAgain) continue;
    std::vector<std::string> crashes = std::move(recovery.crashes);
    crashes.insert(crashes.end(), recovery.unordered.begin(), recovery.unordered.end());
    for (const std::string& second : Drawn(std::move(crashes), sample, random)) {
      Judge(sweep, second, RunOn(second, {}, End::kAtOnce), findings, &states[i]);
    }
  }
}

class UnorderedCrashTest : public ::testing::TestWithParam<int> {};

// Under AddressSanitizer a run costs about ten times what it costs in the
// Debug build, most of it in forking the test process: there the sweep of
// every subset recovers every fourth of its states (the Debug build every
// one), which still takes each path of the recovery through the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kEveryNthState = 4;
#else
constexpr size_t kEveryNthState = 1;
#endif

// Every subset of the name changes at every call of the run (the run makes
// at most twelve between two syncs of the directory, so all of them).
TEST_P(UnorderedCrashTest, SixPagesSurviveAnUnorderedCrashAtEveryCall) {
  const Sweep sweep = Prepare(SixPages(), {.unordered = true,
                                           .sampling = {.everySubsetUpTo = 16},
                                           .shards = kShards,
                                           .shard = static_cast<uint32_t>(GetParam())});
  ASSERT_GT(sweep.firstUnorderedDistinct, 5000u);
  std::vector<std::string> states;
  for (size_t i = 0; i < sweep.firstUnordered.size(); i += kEveryNthState) {
    states.push_back(sweep.firstUnordered[i]);
  }
  std::mt19937 random(300 + GetParam());
  Findings findings;
  CheckUnordered(sweep, states, 32 / kEveryNthState,
                 {.ordered = true, .unordered = true, .sampling = kLightSampling}, 8, random,
                 findings);
  Report("six pages, shard " + std::to_string(GetParam()), sweep.firstUnorderedStates,
         sweep.firstUnorderedDistinct, findings);
}

// The recoveries of the ordered crash states (those the sweeps above
// recover), each crashed in the unordered way at every call: a sample of
// each one's states.
TEST_P(UnorderedCrashTest, SixPagesRecoveriesSurviveAnUnorderedCrash) {
  const Sweep sweep = Prepare(SixPages());
  ASSERT_GT(sweep.firstCrashes.size(), 50u);
  std::mt19937 random(400 + GetParam());
  Findings findings;
  uint32_t taken = 0;
  uint32_t distinct = 0;
  for (size_t i = GetParam(); i < sweep.firstCrashes.size(); i += kShards) {
    const std::string& state = sweep.firstCrashes[i];
    RunResult recovery =
        RunOn(state, {.unordered = true, .sampling = {.everySubsetUpTo = 6, .drawn = 8}});
    if (!Judge(sweep, state, recovery, findings)) continue;
    taken += recovery.unorderedStates;
    distinct += recovery.unorderedDistinct;
    for (const std::string& second : Drawn(std::move(recovery.unordered), 24, random)) {
      Judge(sweep, second, RunOn(second, {}, End::kAtOnce), findings, &state);
    }
  }
  Report("six pages' recoveries, shard " + std::to_string(GetParam()), taken, distinct, findings);
}

// Forty pages put more than fifty changes between two syncs: a sample of
// the subsets at every call, and a sample of those states in each shard.
TEST_P(UnorderedCrashTest, FortyPagesSurviveAnUnorderedCrashAtEveryCall) {
  const Sweep sweep =
      Prepare(FortyPages(), {.unordered = true,
                             .sampling = {.everySubsetUpTo = 4, .drawn = 2, .oneInOrOut = false},
                             .shards = kShards,
                             .shard = static_cast<uint32_t>(GetParam())});
  ASSERT_GT(sweep.firstUnorderedDistinct, 500u);
  std::mt19937 random(500 + GetParam());
  Findings findings;
  CheckUnordered(sweep, Drawn(sweep.firstUnordered, 24, random), 24,
                 {.unordered = true, .sampling = kLightSampling}, 8, random, findings);
  Report("forty pages, shard " + std::to_string(GetParam()), sweep.firstUnorderedStates,
         sweep.firstUnorderedDistinct, findings);
}

INSTANTIATE_TEST_SUITE_P(Shards, UnorderedCrashTest, ::testing::Range(0, kShards));

// ------------------------------------------------------------ what a user does afterwards
//
// A crash state, then what a person does on disk before running pagesort
// again: copies the pages back from a copy made before the run (the backups
// left, or removed too), removes the backups, edits a page the run wrote,
// finds the journal's last record damaged, or adds a page. The rerun must
// either change nothing (status 75, every file as it was, identity
// included, and one line on standard error that names each file once) or
// recover (status 0, the pages sorted, nothing lost).
//
// "Nothing lost" is judged by what a file holds, not by its name, since a
// recovery moves pages around:
//   - a page is its title line and the first field (the name) of each of
//     its entries, up to its 21st line, as the load reads lines; it is kept
//     when a page data file of the result has that title and begins with
//     those entries (a short page is completed after them);
//   - a password is the first line of a password file; it is kept when a
//     page password file of the result begins with it;
// and every page that stood in a page data file or page backup (PAGEn.DAT,
// PAGEn.BAK, PAGESORT.Bnn) and every password that stood in a password file
// or password backup (PAGEn.PAS, PPASSn.BAK, PAGESORT.Pnn, PAGESORT.Onn)
// before the rerun must be kept, except what an uninterrupted run on the
// start directory drops by design (found by running it: the stale backup
// beside its page, the password file without page that the rewrite
// replaces, the empty password, for which no password file is written).
// Files of other names must be exactly as they were.

// n of "PREFIXn.SUFFIX" with n a number from 1 up; 0 for another name.
int NumberIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

bool IsPageData(std::string_view name) {
  return NumberIn(name, "PAGE", ".DAT") > 0;
}
bool IsPagePassword(std::string_view name) {
  return NumberIn(name, "PAGE", ".PAS") > 0;
}
bool IsBackup(std::string_view name) {
  return NumberIn(name, "PAGE", ".BAK") > 0 || NumberIn(name, "PPASS", ".BAK") > 0;
}
// A copy of a backup the run keeps rather than remove (PAGE6.OLD).
bool IsKeptCopy(std::string_view name) {
  return NumberIn(name, "PAGE", ".OLD") > 0 || NumberIn(name, "PPASS", ".OLD") > 0;
}
bool IsRunFile(std::string_view name) {
  return IsPageData(name) || IsPagePassword(name) || IsBackup(name) || IsKeptCopy(name) ||
         name.starts_with("PAGESORT.");
}
// Files that hold a page, and files that hold a password.
bool HoldsPage(std::string_view name) {
  return IsPageData(name) || NumberIn(name, "PAGE", ".BAK") > 0 || name.starts_with("PAGESORT.B");
}
bool HoldsPassword(std::string_view name) {
  return IsPagePassword(name) || NumberIn(name, "PPASS", ".BAK") > 0 ||
         name.starts_with("PAGESORT.P") || name.starts_with("PAGESORT.O");
}

// What a page or password file holds, as "nothing lost" compares it: its
// lines as the load reads them (each up to CR LF, the last also up to the
// end of the file), of a page only its 21 lines, each entry by its first
// field. `open`: the last line has no CR LF, perhaps because its write was
// cut short, so a line that begins with it keeps it.
struct Held {
  std::vector<std::string> lines;
  bool open = false;
};

Held HeldIn(std::string_view bytes, size_t lineLimit) {
  Held held;
  while (!bytes.empty() && held.lines.size() < lineLimit) {
    size_t end = bytes.find("\r\n");
    held.lines.emplace_back(bytes.substr(0, end));
    held.open = end == std::string_view::npos;
    bytes.remove_prefix(held.open ? bytes.size() : end + 2);
  }
  for (size_t i = 1; i < held.lines.size(); ++i) {
    held.lines[i].resize(std::min(held.lines[i].size(), held.lines[i].find(',')));
  }
  return held;
}

// Whether `later` holds what `earlier` held: the same lines, a short page
// being completed after its own.
bool Keeps(const Held& later, const Held& earlier) {
  if (later.lines.size() < earlier.lines.size()) return false;
  for (size_t i = 0; i < earlier.lines.size(); ++i) {
    const bool last = i + 1 == earlier.lines.size();
    if (earlier.open && last ? !later.lines[i].starts_with(earlier.lines[i])
                             : later.lines[i] != earlier.lines[i]) {
      return false;
    }
  }
  return true;
}

struct Kept {
  std::vector<Held> pages;
  std::vector<Held> passwords;
};

// What the files of `image` hold; with `result`, what the pages of a result
// hold (page data and page password files only).
Kept Holdings(const DirectoryImage& image, bool result) {
  Kept kept;
  for (const FileImage& file : image) {
    if (file.bytes.empty()) continue;  // nothing to lose
    if (result ? IsPageData(file.name) : HoldsPage(file.name)) {
      kept.pages.push_back(HeldIn(file.bytes, 21));
    } else if (result ? IsPagePassword(file.name) : HoldsPassword(file.name)) {
      kept.passwords.push_back(HeldIn(file.bytes, 1));
    }
  }
  return kept;
}

bool HasIn(const std::vector<Held>& kept, const Held& earlier) {
  return std::any_of(kept.begin(), kept.end(),
                     [&earlier](const Held& later) { return Keeps(later, earlier); });
}

// What an uninterrupted run drops by design: what the start holds that its
// result does not.
Kept DroppedByDesign(const DirectoryImage& start, const DirectoryImage& result) {
  Kept before = Holdings(start, false);
  Kept after = Holdings(result, true);
  Kept dropped;
  for (const Held& page : before.pages) {
    if (!HasIn(after.pages, page)) dropped.pages.push_back(page);
  }
  for (const Held& password : before.passwords) {
    if (!HasIn(after.passwords, password)) dropped.passwords.push_back(password);
  }
  return dropped;
}

// Why the result of a rerun that recovered is not what it must be; "" when
// it is: no journal or set-aside copy left, the page data files numbered
// from 1 without a gap and in title order, every other file as it was, and
// nothing lost.
std::string WhyNotRecovered(const DirectoryImage& before, const DirectoryImage& after,
                            const Kept& dropped) {
  std::string why;
  std::vector<std::pair<int, std::string>> titles;
  DirectoryImage othersBefore;
  DirectoryImage othersAfter;
  for (const FileImage& file : after) {
    if (file.name.starts_with("PAGESORT.")) why += file.name + " is left; ";
    if (int n = NumberIn(file.name, "PAGE", ".DAT")) {
      Held page = HeldIn(file.bytes, 1);
      titles.emplace_back(n, page.lines.empty() ? "" : page.lines[0]);
    }
    if (!IsRunFile(file.name)) othersAfter.push_back(file);
  }
  std::sort(titles.begin(), titles.end());
  for (size_t i = 0; i < titles.size(); ++i) {
    if (titles[i].first != static_cast<int>(i) + 1) {
      why += "a gap before page " + std::to_string(titles[i].first) + "; ";
    }
    if (i > 0 && titles[i - 1].second > titles[i].second) {
      why += "page " + std::to_string(titles[i].first) + " is out of title order; ";
    }
  }
  for (const FileImage& file : before) {
    if (!IsRunFile(file.name)) othersBefore.push_back(file);
  }
  if (Content(Encode(othersBefore)) != Content(Encode(othersAfter))) {
    why += "another file changed; ";
  }
  const Kept held = Holdings(before, false);
  const Kept kept = Holdings(after, true);
  for (const Held& page : held.pages) {
    if (!HasIn(kept.pages, page) && !HasIn(dropped.pages, page)) {
      why += "the page " + page.lines[0] + " is lost; ";
    }
  }
  for (const Held& password : held.passwords) {
    if (!HasIn(kept.passwords, password) && !HasIn(dropped.passwords, password)) {
      why += "the password \"" + password.lines[0] + "\" is lost; ";
    }
  }
  return why;
}

// Why the standard error of a refusal is not one line "pagesort: FILES:
// WHY" that names each file once; "" when it is.
std::string WhyNotARefusalLine(const std::string& errors) {
  if (!errors.starts_with("pagesort: ") || errors.find('\n') + 1 != errors.size()) {
    return "standard error is not one line of pagesort: " + errors + "; ";
  }
  std::string files = errors.substr(10, errors.find(": ", 10) - 10);
  std::vector<std::string> names;
  for (size_t at = 0; at <= files.size();) {
    size_t comma = files.find(", ", at);
    size_t both = files.find(" and ", at);
    size_t end = std::min({comma, both, files.size()});
    names.push_back(files.substr(at, end - at));
    at = end + (end == comma ? 2 : end == both ? 5 : 1);
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return "the standard error names a file twice: " + errors + "; ";
  }
  return "";
}

enum class Expect : uint8_t { kRecover, kRefuse, kEither };

// One thing a user does, applied to one crash state.
struct Afterwards {
  int action;  // index into kActions
  DirectoryImage image;
  Expect expect;
};

enum Action : uint8_t {
  kCopyBack,
  kCopyBackWithoutBackups,
  kRemoveBackups,
  kEditInPlace,
  kEditAsNewFile,
  kDamageLastRecord,
  kAddPage,
  kActionCount,
};

constexpr const char* kActions[kActionCount] = {
    "copy the pages back",
    "copy the pages back and remove the backups",
    "remove the backups",
    "edit a written page in place",
    "edit a written page as a new file",
    "damage a byte of the journal's last record",
    "add a page",
};

// The same, as names of the test's recorded properties.
constexpr const char* kActionKeys[kActionCount] = {
    "copy_back",        "copy_back_no_backups", "remove_backups", "edit_in_place",
    "edit_as_new_file", "damage_last_record",   "add_page",
};

const FileImage* FindIn(const DirectoryImage& image, std::string_view name) {
  for (const FileImage& file : image) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

void RemoveFile(platform::MemoryPlatform& disk, const std::string& name) {
  EXPECT_TRUE(disk.Remove(name.c_str()).ok()) << name;
}

// Every applicable action on `state`, each with the outcome it must have.
// `start` is the directory before the run, with its files' identities.
std::vector<Afterwards> ActionsOn(const DirectoryImage& start, const DirectoryImage& state,
                                  std::mt19937& random) {
  std::vector<Afterwards> all;
  const FileImage* journal = FindIn(state, "PAGESORT.JNL");
  const bool committed =
      journal != nullptr && journal->bytes.find("\r\nCOMMIT ") != std::string::npos;
  // The plan on the disk names every file the run works on.
  const bool planned = journal != nullptr && journal->bytes.find("\r\nPLAN ") != std::string::npos;
  // A directory without journal (or with one that names nothing yet) is a
  // normal run's, whatever the user did; with a plan, an action on a file it
  // names must be refused: the file is no longer what the journal says.
  const Expect onANamedFile = planned ? Expect::kRefuse : Expect::kRecover;
  auto apply = [&state](const std::function<void(platform::MemoryPlatform&)>& steps) {
    platform::MemoryPlatform disk(state);
    steps(disk);
    return disk.Image();
  };
  std::vector<std::string> backups;
  for (const FileImage& file : state) {
    if (IsBackup(file.name)) backups.push_back(file.name);
  }

  // The copy made before the run written over the state: an existing name
  // keeps its file (and mode) and gets the copy's bytes.
  auto copyBack = [&](platform::MemoryPlatform& disk) {
    for (const FileImage& file : start) {
      if (!IsPageData(file.name) && !IsPagePassword(file.name)) continue;
      const FileImage* there = FindIn(state, file.name);
      disk.PutFile(file.name, file.bytes, there != nullptr ? there->mode : file.mode);
    }
  };
  // Every page and password file of the start is a file the plan moves; a
  // file is known by its bytes, so a copy of the same bytes put back is the
  // file not moved (recovered), while one over a page the run wrote is
  // refused.
  all.push_back({kCopyBack, apply(copyBack), Expect::kEither});
  all.push_back({kCopyBackWithoutBackups, apply([&](platform::MemoryPlatform& disk) {
                   copyBack(disk);
                   for (const std::string& name : backups) RemoveFile(disk, name);
                 }),
                 Expect::kEither});

  // The backups removed. Once the run has committed, they are its own
  // copies, which the finish removes anyway.
  if (!backups.empty()) {
    all.push_back({kRemoveBackups, apply([&](platform::MemoryPlatform& disk) {
                     for (const std::string& name : backups) RemoveFile(disk, name);
                   }),
                   committed ? Expect::kRecover : onANamedFile});
  }

  // A page data file the run wrote, edited: a letter of its title changed,
  // in the file itself or in a new file of that name.
  for (const FileImage& file : state) {
    if (!IsPageData(file.name) || file.bytes.size() < 2 ||
        std::any_of(start.begin(), start.end(),
                    [&file](const FileImage& old) { return old.inode == file.inode; })) {
      continue;
    }
    std::string edited = file.bytes;
    edited[1] = edited[1] == 'Q' ? 'R' : 'Q';
    all.push_back({kEditInPlace, apply([&](platform::MemoryPlatform& disk) {
                     disk.PutFile(file.name, edited, file.mode);
                   }),
                   onANamedFile});
    all.push_back({kEditAsNewFile, apply([&](platform::MemoryPlatform& disk) {
                     RemoveFile(disk, file.name);
                     disk.PutFile(file.name, edited, file.mode);
                   }),
                   onANamedFile});
    break;
  }

  // One byte of the journal's last record changed to another printable
  // byte: one in its first 40 bytes (a plan's first move), one in the rest
  // of its words, one in its blank and checksum; recovered or refused.
  if (journal != nullptr && journal->bytes.size() > 2) {
    const std::string& text = journal->bytes;
    const size_t end = text.size() - (text.ends_with("\r\n") ? 2 : 0);
    const size_t cut = text.rfind("\r\n", end - 1);
    const size_t begin = cut == std::string::npos ? 0 : cut + 2;
    const size_t blank = std::max(begin, std::min(end, text.rfind(' ', end - 1)));
    const size_t firstPart = std::min(blank, begin + 40);
    for (auto [from, to] : {std::pair{begin, firstPart}, {firstPart, blank}, {blank, end}}) {
      if (from >= to) continue;
      const size_t at = std::uniform_int_distribution<size_t>(from, to - 1)(random);
      std::string damaged = text;
      char byte = text[at];
      while (byte == text[at]) {
        byte = static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
      }
      damaged[at] = byte;
      all.push_back({kDamageLastRecord, apply([&](platform::MemoryPlatform& disk) {
                       disk.PutFile("PAGESORT.JNL", damaged, journal->mode);
                     }),
                     Expect::kEither});
    }
  }

  // A new page at a number the run does not use, with a title of its own.
  all.push_back({kAddPage, apply([](platform::MemoryPlatform& disk) {
                   disk.PutFile("PAGE30.DAT", Page("Golf"));
                 }),
                 Expect::kRecover});
  return all;
}

struct ActionTally {
  uint32_t tried = 0;
  uint32_t recovered = 0;
  uint32_t refused = 0;
  uint32_t failed = 0;
};

TEST(CrashSimulationTest, WhatAUserDoesAfterACrashIsRecoveredOrRefusedAndLosesNothing) {
  const DirectoryImage start = platform::MemoryPlatform(SixPages()).Image();
  const Sweep sweep = Prepare(start);
  ASSERT_GT(sweep.firstCrashes.size(), 50u);
  const Kept dropped = DroppedByDesign(start, Decode(sweep.expected));
  std::mt19937 random(17);
  ActionTally tally[kActionCount];
  uint32_t failures = 0;
  for (const std::string& crash : sweep.firstCrashes) {
    for (Afterwards& after : ActionsOn(start, Decode(crash), random)) {
      const std::string before = Encode(after.image);
      RunResult rerun = RunOn(before, /*collect=*/false);
      ActionTally& counts = tally[after.action];
      ++counts.tried;
      std::string why;
      if (rerun.status == kRefused) {
        ++counts.refused;
        if (after.expect == Expect::kRecover) why = "refused, where it must recover; ";
        if (rerun.finalImage != before) why += "a refusal changed the files; ";
        why += WhyNotARefusalLine(rerun.errors);
      } else if (rerun.status == 0) {
        ++counts.recovered;
        if (after.expect == Expect::kRefuse) why = "recovered, where it must refuse; ";
        why += WhyNotRecovered(after.image, Decode(rerun.finalImage), dropped);
      } else {
        why = "ended with status " + std::to_string(rerun.status) + "; ";
      }
      if (why.empty()) continue;
      ++counts.failed;
      ADD_FAILURE() << kActions[after.action] << ": " << why << "\nthe crash state\n"
                    << Describe(Decode(crash)) << "after the action\n"
                    << Describe(after.image) << "the rerun left\n"
                    << Describe(Decode(rerun.finalImage));
      if (failures++ == 0) Dump(before);
    }
  }
  std::cout << "six pages: " << sweep.firstCrashes.size()
            << " distinct crash states of the run, and after each what a user does:\n";
  for (int action = 0; action < kActionCount; ++action) {
    const ActionTally& counts = tally[action];
    std::cout << "  " << kActions[action] << ": " << counts.tried << " tried, " << counts.recovered
              << " recovered, " << counts.refused << " refused, " << counts.failed << " failed\n";
    const std::string key = kActionKeys[action];
    RecordProperty(key + "_tried", static_cast<int>(counts.tried));
    RecordProperty(key + "_recovered", static_cast<int>(counts.recovered));
    RecordProperty(key + "_refused", static_cast<int>(counts.refused));
    RecordProperty(key + "_failed", static_cast<int>(counts.failed));
  }
}

// ------------------------------------------------------------ every identity new
//
// The crash state copied before the rerun, to another directory or disk:
// as cp -a, tar or rsync copy it, every file a new inode with its bytes,
// mode, owner and times; as cp -r does, with new times too. The rerun must
// recover the copy as it recovers the state itself: never a refusal, the
// uninterrupted run's result, nothing lost.

enum class Copy : uint8_t { kKeepingTimes, kWithNewTimes };

// `state` copied as `copy` says, file by file in directory order: each file
// a new inode, numbered past every one of the state; with new times, each
// file changed at the copy (after everything the state holds) and its mode
// less a umask of 022.
DirectoryImage CopiedAnew(DirectoryImage state, Copy copy) {
  uint64_t inode = 0;
  int64_t time = 0;
  for (const FileImage& file : state) {
    inode = std::max(inode, file.inode);
    time = std::max(time, file.modified);
  }
  for (FileImage& file : state) {
    file.inode = ++inode;
    if (copy == Copy::kWithNewTimes) {
      file.modified = ++time;
      file.mode &= ~022u;
    }
  }
  return state;
}

TEST(CrashSimulationTest, EveryIdentityNewAfterACrashRecoversAndLosesNothing) {
  const DirectoryImage start = platform::MemoryPlatform(SixPages()).Image();
  const Sweep sweep = Prepare(start);
  ASSERT_GT(sweep.firstCrashes.size(), 50u);
  const Kept dropped = DroppedByDesign(start, Decode(sweep.expected));
  struct {
    Copy copy;
    const char* what;
    const char* key;
  } const copies[] = {
      {Copy::kKeepingTimes, "copied keeping times (cp -a, tar, rsync)", "copy_keeping_times"},
      {Copy::kWithNewTimes, "copied with new times (cp -r)", "copy_with_new_times"},
  };
  std::cout << "six pages: " << sweep.firstCrashes.size()
            << " distinct crash states of the run, each with every identity new:\n";
  for (const auto& copy : copies) {
    ActionTally counts;
    for (const std::string& crash : sweep.firstCrashes) {
      const DirectoryImage copied = CopiedAnew(Decode(crash), copy.copy);
      RunResult rerun = RunOn(Encode(copied), /*collect=*/false);
      ++counts.tried;
      std::string why;
      if (rerun.status == 0) {
        ++counts.recovered;
        why = WhyNotRecovered(copied, Decode(rerun.finalImage), dropped);
        if (why.empty() && !Sorted(sweep, rerun.finalImage)) {
          why = "not what an uninterrupted run leaves; ";
        }
      } else {
        if (rerun.status == kRefused) ++counts.refused;
        why = "ended with status " + std::to_string(rerun.status) + ": " + rerun.errors;
      }
      if (why.empty()) continue;
      if (counts.failed++ < kDescribed) {
        ADD_FAILURE() << copy.what << ": " << why << "\nthe crash state, copied\n"
                      << Describe(copied) << "the rerun left\n"
                      << Describe(Decode(rerun.finalImage));
        if (counts.failed == 1) Dump(Encode(copied));
      }
    }
    std::cout << "  " << copy.what << ": " << counts.tried << " tried, " << counts.recovered
              << " recovered, " << counts.refused << " refused, " << counts.failed << " failed\n";
    const std::string key = copy.key;
    RecordProperty(key + "_tried", static_cast<int>(counts.tried));
    RecordProperty(key + "_recovered", static_cast<int>(counts.recovered));
    RecordProperty(key + "_refused", static_cast<int>(counts.refused));
    RecordProperty(key + "_failed", static_cast<int>(counts.failed));
  }
}

// A page found only as its backup is taken over where it stands, and stays
// there until the run is finished. Removed by hand after a crash that came
// before the commit, when the run had moved files, the page is gone but for
// its journal: the rerun refuses and says so, rather than put the rest back
// and sort without it. Every such crash state recovers by itself.
TEST(CrashSimulationTest, AnAdoptedBackupRemovedBeforeTheCommitIsRefused) {
  DirectoryImage pages = SixPages();
  pages.push_back(File("PAGE7.BAK", Page("Hotel")));
  const DirectoryImage start = platform::MemoryPlatform(pages).Image();
  const Sweep sweep = Prepare(start);
  uint32_t tried = 0;
  for (const std::string& crash : sweep.firstCrashes) {
    const DirectoryImage state = Decode(crash);
    const FileImage* journal = FindIn(state, "PAGESORT.JNL");
    if (journal == nullptr || journal->bytes.find("\r\nCOMMIT ") != std::string::npos ||
        FindIn(state, "PAGE1.BAK") == nullptr) {
      continue;
    }
    ++tried;
    EXPECT_EQ(RunOn(crash, /*collect=*/false).status, 0) << Describe(state);
    platform::MemoryPlatform disk(state);
    RemoveFile(disk, "PAGE7.BAK");
    const std::string removed = Encode(disk.Image());
    RunResult rerun = RunOn(removed, /*collect=*/false);
    EXPECT_EQ(rerun.status, kRefused) << Describe(Decode(removed));
    EXPECT_TRUE(rerun.finalImage == removed) << Describe(Decode(rerun.finalImage));
    EXPECT_NE(rerun.errors.find("PAGE7.BAK"), std::string::npos) << rerun.errors;
    if (HasFailure()) {
      Dump(removed);
      break;
    }
  }
  EXPECT_GT(tried, 10u);
}

// ------------------------------------------------------------ the way back by hand
//
// The commands `pagesort --dry-run` shows for a journal, followed as a
// person would follow them (sh, in the directory, on real files): on every
// crash state of the run, where they are what the recovery would do, and on
// every state a user's action after the crash left that recovery refuses,
// where they are the way back by hand. Then no journal is left, a run sorts
// the directory, and every page and password of the state is still held by
// some file.

// The commands under the dry run's line that introduces them.
std::string CommandsShown(const std::string& output) {
  std::string commands;
  size_t at = output.find(" as these commands do:\r\n");
  if (at == std::string::npos) at = output.find("remove no file whose bytes are not elsewhere");
  if (at == std::string::npos) return commands;
  at = output.find("\r\n", at) + 2;
  while (output.compare(at, 2, "  ") == 0) {
    const size_t end = output.find("\r\n", at);
    commands += output.substr(at + 2, end - at - 2) + "\n";
    at = end + 2;
  }
  return commands;
}

// Why following the way back by hand in `state` lost something or did not
// leave a directory a run sorts; "" when it did not.
std::string WhyNotBackByHand(const DirectoryImage& state, const Kept& dropped) {
  testsupport::TempDir dir;
  for (const FileImage& file : state) {
    dir.Write(file.name, file.bytes);
    chmod((dir / file.name).c_str(), file.mode);
  }
  const testsupport::ProgramRun dry =
      testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), std::nullopt, {"--dry-run"}});
  const std::string commands = CommandsShown(dry.output);
  if (commands.empty()) return "the dry run shows no commands:\n" + dry.output + dry.errors;
  const testsupport::ProgramRun shell =
      testsupport::RunProgram("/bin/sh", {dir.path(), std::nullopt, {"-e", "-c", commands}});
  if (shell.exitStatus != 0) return "the commands failed: " + shell.errors + "\n" + commands;
  if (dir.Exists("PAGESORT.JNL")) return "the journal is left by\n" + commands;
  const testsupport::ProgramRun run =
      testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), std::nullopt, {"--yes"}});
  if (run.exitStatus != 0) {
    return "the run after them ended with " + std::to_string(run.exitStatus) + ": " + run.errors +
           commands;
  }
  // Every page and password of the state, in some file of the result.
  DirectoryImage result;
  for (const auto& [name, bytes] : dir.Snapshot()) result.push_back(File(name, bytes));
  Kept anywhere;
  for (const FileImage& file : result) {
    anywhere.pages.push_back(HeldIn(file.bytes, 21));
    anywhere.passwords.push_back(HeldIn(file.bytes, 1));
  }
  std::string why;
  const Kept held = Holdings(state, false);
  for (const Held& page : held.pages) {
    if (!HasIn(anywhere.pages, page) && !HasIn(dropped.pages, page)) {
      why += "the page " + page.lines[0] + " is lost; ";
    }
  }
  for (const Held& password : held.passwords) {
    if (!HasIn(anywhere.passwords, password) && !HasIn(dropped.passwords, password)) {
      why += "the password \"" + password.lines[0] + "\" is lost; ";
    }
  }
  return why.empty() ? why : why + "\nafter\n" + commands;
}

TEST(CrashSimulationTest, TheWayBackByHandLosesNothingInAnyState) {
  const DirectoryImage start = platform::MemoryPlatform(SixPages()).Image();
  const Sweep sweep = Prepare(start);
  const Kept dropped = DroppedByDesign(start, Decode(sweep.expected));
  std::mt19937 random(17);
  uint32_t recovered = 0;
  uint32_t refused = 0;
  uint32_t failures = 0;
  auto follow = [&](const DirectoryImage& state, const char* what) {
    if (FindIn(state, "PAGESORT.JNL") == nullptr) return;
    const std::string why = WhyNotBackByHand(state, dropped);
    if (why.empty() || ++failures > 5) return;
    ADD_FAILURE() << what << ": " << why << "\nthe state\n" << Describe(state);
  };
  for (const std::string& crash : sweep.firstCrashes) {
    ++recovered;
    follow(Decode(crash), "a crash state");
    for (Afterwards& after : ActionsOn(start, Decode(crash), random)) {
      if (RunOn(Encode(after.image), /*collect=*/false).status != kRefused) continue;
      ++refused;
      follow(after.image, kActions[after.action]);
    }
  }
  std::cout << "the way back by hand: " << recovered << " crash states, " << refused
            << " states recovery refuses, " << failures << " failed\n";
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(refused, 100u);
}

// The dry run and the check against the run on every crash state of the
// simulator and every state a user's action leaves after it, written to
// real files: they end as the run does, name what it removes or makes, and
// change nothing.
TEST(CrashSimulationTest, TheDryRunForeseesTheRunInEveryStateACrashLeaves) {
  const DirectoryImage start = platform::MemoryPlatform(SixPages()).Image();
  const Sweep sweep = Prepare(start);
  std::mt19937 random(23);
  uint32_t states = 0;
  uint32_t failures = 0;
  auto foresee = [&](const DirectoryImage& state, const char* what) {
    ++states;
    testsupport::TempDir dir;
    for (const FileImage& file : state) {
      dir.Write(file.name, file.bytes);
      chmod((dir / file.name).c_str(), file.mode);
    }
    const e2e::DirectoryIdentity before = e2e::IdentityOf(dir);
    const e2e::Foreseen seen = e2e::Foresee(dir);
    const testsupport::ProgramRun run =
        testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), "c", {}});
    const std::string why = e2e::Disagreement(seen, run, before, e2e::IdentityOf(dir));
    if (why.empty() || ++failures > 5) return;
    ADD_FAILURE() << what << ": " << why << "\nthe state\n" << Describe(state);
  };
  for (const std::string& crash : sweep.firstCrashes) {
    foresee(Decode(crash), "a crash state");
    for (Afterwards& after : ActionsOn(start, Decode(crash), random)) {
      foresee(after.image, kActions[after.action]);
    }
  }
  std::cout << "the dry run against the run: " << states << " states, " << failures
            << " disagreed\n";
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace sortrun
