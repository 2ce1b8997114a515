// The crash simulator: the whole program on an in-memory directory that
// knows what each call made durable. For every call k of a run it takes the
// three states a crash just before call k can leave (the process killed;
// every name change kept but file bytes only as far as an fsync made them
// durable; names only as of the last fsync of the directory), runs the
// program again on each, and checks that the result is exactly what an
// uninterrupted run gives: every page once under the names 1..n with its
// own password, every other file untouched, no journal. Then it crashes
// those recovery runs at each of their calls in the same three ways and
// runs once more.
//
// Each run is a forked child of the test process, so the program starts
// with its state fresh, answers C from a pipe and ends as it always does.
#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "runtime/program.h"
#include "sortrun/sort_run.h"
#include "support/menu_pages.h"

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
  std::string finalImage;            // encoded
  std::vector<std::string> crashes;  // encoded, distinct
  uint32_t crashStates = 0;          // states taken, before removing repeats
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

// Runs pagesort on `image`, answering C. With `collect`, the child sends the
// distinct crash images taken before each of its calls.
RunResult RunOn(const std::string& image, bool collect) {
  int report[2];
  int input[2];
  if (pipe(report) != 0 || pipe(input) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(input[1]);
    dup2(input[0], STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    gChildPipe = report[1];
    gChildPlatform = new platform::MemoryPlatform(Decode(image));
    if (collect) {
      auto* seen = new std::unordered_set<size_t>;
      gChildPlatform->SetBeforeCall([seen] {
        for (CrashKind kind : {CrashKind::kKilled, CrashKind::kNamesKept, CrashKind::kSyncedOnly}) {
          std::string crash = Encode(gChildPlatform->CrashImage(kind));
          // A state seen before is only counted.
          bool fresh = seen->insert(std::hash<std::string>()(crash)).second;
          SendMessage(fresh ? 'C' : 'c', fresh ? std::string_view(crash) : std::string_view());
        }
      });
    }
    std::atexit(SendFinalImage);
    // The program's start-up (it makes its ending the platform's
    // device-error handler), then the run.
    runtime::Program program(*gChildPlatform);
    runtime::RunProgram(program, SortRun);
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
  for (size_t at = 0; at + 5 <= bytes.size();) {
    char kind = bytes[at];
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 1, sizeof size);
    std::string payload = bytes.substr(at + 5, size);
    at += 5 + size;
    if (kind == 'F') result.finalImage = std::move(payload);
    if (kind == 'C') result.crashes.push_back(std::move(payload));
    if (kind == 'C' || kind == 'c') ++result.crashStates;
  }
  return result;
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
};

Sweep Prepare(const DirectoryImage& start) {
  Sweep sweep;
  std::string image = Encode(start);
  RunResult clean = RunOn(image, /*collect=*/true);
  EXPECT_EQ(clean.status, 0);
  sweep.expected = clean.finalImage;
  RunResult again = RunOn(sweep.expected, /*collect=*/false);
  EXPECT_EQ(again.status, 0);
  sweep.expectedAgain = again.finalImage;
  sweep.firstCrashes = clean.crashes;
  sweep.firstStates = clean.crashStates;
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

}  // namespace
}  // namespace sortrun
