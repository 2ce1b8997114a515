// Helpers for the end-to-end tests of the sort run: the screen rows the run
// prints, the state of a directory, the fault injector's log and the ids of
// other users; the page files come from support/menu_pages.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/confirmation_rows.h"
#include "support/menu_pages.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace e2e {

// Numeric ids without an account, for the tests that run the program or a
// neighbour as other users: the system needs none to own a file or to run
// a process.
inline constexpr uint32_t kUser = 4242;
inline constexpr uint32_t kOtherUser = 4343;

using testsupport::Lines;
using testsupport::Page;

inline const std::string& ConfirmationScreen() {
  static const std::string screen = Lines(std::vector<std::string>(
      testsupport::kConfirmationRows.begin(), testsupport::kConfirmationRows.end()));
  return screen;
}

// The rows of the abort path after the count row.
inline const std::string& AbortRows() {
  static const std::string rows =
      Lines({"", "Only 1 page data file was found.   Program Abort !!"});
  return rows;
}

struct FileState {
  std::string bytes;
  unsigned mode = 0;  // permission bits
  bool operator==(const FileState&) const = default;
};
using DirectoryState = std::map<std::string, FileState>;

inline void PrintTo(const FileState& file, std::ostream* out) {
  *out << "{" << file.bytes.size() << " bytes \"" << file.bytes.substr(0, 12) << "\"..., mode 0"
       << std::oct << file.mode << std::dec << "}";
}

// The names whose state differs between two directory states (maps of
// name to state: DirectoryState, or any map of the same shape).
template <typename State>
std::string Differences(const State& a, const State& b) {
  std::string names;
  for (const auto& [name, file] : a) {
    auto other = b.find(name);
    if (other == b.end()) {
      names += " -" + name;
    } else if (!(other->second == file)) {
      names += " ~" + name;
    }
  }
  for (const auto& [name, file] : b) {
    if (a.find(name) == a.end()) names += " +" + name;
  }
  return names;
}

// Every entry of the directory: regular files with their bytes and mode,
// anything else by its name with the mode alone.
inline DirectoryState StateOf(const testsupport::TempDir& dir) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    struct stat info {};
    std::string name = entry.path().filename().string();
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    FileState file;
    file.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
      // A large file (a sparse backup of gigabytes) by its size alone.
      constexpr off_t kLarge = off_t{64} << 20;
      file.bytes = info.st_size <= kLarge ? testsupport::ReadFileBytes(entry.path())
                                          : "<" + std::to_string(info.st_size) + " bytes>";
    } else {
      file.bytes = S_ISDIR(info.st_mode) ? "<directory>" : "<other>";
    }
    state[name] = file;
  }
  return state;
}

inline void SetMode(const testsupport::TempDir& dir, std::string_view name, unsigned mode) {
  std::filesystem::permissions(dir / name, static_cast<std::filesystem::perms>(mode));
}

inline unsigned ModeOf(const testsupport::TempDir& dir, std::string_view name) {
  struct stat info {};
  if (stat((dir / name).c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline testsupport::ProgramRun RunSorter(const testsupport::TempDir& dir,
                                         std::optional<std::string> input = "c") {
  return testsupport::RunProgram(PAGESORT_BINARY, {dir.path(), std::move(input), {}});
}

// The state a run (answered C) leaves of the directory that `write` makes.
template <typename Write>
DirectoryState SortedState(Write write) {
  testsupport::TempDir dir;
  write(dir);
  testsupport::ProgramRun run = RunSorter(dir);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  return StateOf(dir);
}

// The fatal report as it ends standard output when it is redirected.
inline bool EndsWithReport(const std::string& output, std::string_view text) {
  std::string head = "\r\n" + std::string(text) + " in module MIRADUNE at address ";
  size_t at = output.rfind(head);
  if (at == std::string::npos) return false;
  std::string_view tail = std::string_view(output).substr(at + head.size());
  // hhhh:hhhh CR LF
  if (tail.size() != 11 || tail[4] != ':' || tail.substr(9) != "\r\n") return false;
  for (size_t i = 0; i < 9; ++i) {
    if (i == 4) continue;
    char c = tail[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Six complete pages out of title order, two of them with a password file.
inline void WriteSixPages(const testsupport::TempDir& dir) {
  const char* titles[] = {"Fox", "Alpha", "Echo", "Bravo", "Delta", "Charlie"};
  for (int n = 1; n <= 6; ++n) dir.Write("PAGE" + std::to_string(n) + ".DAT", Page(titles[n - 1]));
  dir.Write("PAGE2.PAS", "alpha pw\r\n");
  dir.Write("PAGE5.PAS", "delta pw\r\n");
  SetMode(dir, "PAGE2.PAS", 0600);
  SetMode(dir, "PAGE5.PAS", 0600);
}

inline DirectoryState SortedSixPages() {
  testsupport::TempDir dir;
  const char* titles[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Fox"};
  for (int n = 1; n <= 6; ++n) dir.Write("PAGE" + std::to_string(n) + ".DAT", Page(titles[n - 1]));
  dir.Write("PAGE1.PAS", "alpha pw\r\n");
  dir.Write("PAGE4.PAS", "delta pw\r\n");
  SetMode(dir, "PAGE1.PAS", 0600);
  SetMode(dir, "PAGE4.PAS", 0600);
  return StateOf(dir);
}

// One counted call of the fault injector's log.
struct Call {
  int number = 0;
  std::string kind;
  std::string name;
  int handle = -1;
  bool injected = false;
};

inline std::vector<Call> ReadLog(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Call call;
    words >> call.number >> call.kind;
    std::string word;
    while (words >> word) {
      if (word.rfind("name=", 0) == 0) call.name = word.substr(5);
      if (word.rfind("handle=", 0) == 0) call.handle = std::stoi(word.substr(7));
      if (word == "injected") call.injected = true;
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace e2e
