// Helpers for the end-to-end tests on FAT and NTFS images and on copied
// directories: menus written in the test's temporary directory and copied
// onto a mounted image as a user copies them, the built program run in a
// directory given by its path, what a directory holds by name and bytes
// (on FAT and NTFS the modes and owners are what the file system gives),
// and the checks of a dry run and a run after a kill.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crash_fixture.h"
#include "menu_fixture.h"
#include "support/mounted_image.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace e2e {

// Every entry of the directory `dir`, as StateOf gives it for a TempDir.
inline DirectoryState StateAt(const std::filesystem::path& dir) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    FileState file;
    file.mode = info.st_mode & 07777;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".fuse_hidden")) {
      // FUSE's name for a file removed while open: it may go at any moment.
      std::ifstream in(entry.path(), std::ios::binary);
      if (!in) continue;
      file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISREG(info.st_mode)) {
      file.bytes = testsupport::ReadFileBytes(entry.path());
    } else {
      file.bytes = S_ISDIR(info.st_mode) ? "<directory>" : "<other>";
    }
    state[name] = file;
  }
  return state;
}

// The state of `dir` on a FUSE mount once the names .fuse_hidden* have
// gone. FUSE's library gives a file that is unlinked while the kernel has
// not yet told it that the file was closed (that message comes after
// close() has returned) such a name, and removes it when the message comes:
// for a moment after a program has removed a file it just closed, the
// directory lists it. A name still there after two seconds stays in the
// answer.
inline DirectoryState SettledStateAt(const std::filesystem::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    DirectoryState state = StateAt(dir);
    bool hidden = false;
    for (const auto& [name, file] : state) hidden = hidden || name.starts_with(".fuse_hidden");
    if (!hidden || std::chrono::steady_clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Names and bytes only: FAT and NTFS keep no modes of their own.
using Contents = std::map<std::string, std::string>;

inline Contents ContentsOf(const DirectoryState& state) {
  Contents contents;
  for (const auto& [name, file] : state) contents[name] = file.bytes;
  return contents;
}

inline std::string ContentDifferences(const Contents& a, const Contents& b) {
  DirectoryState left, right;
  for (const auto& [name, bytes] : a) left[name] = {bytes, 0};
  for (const auto& [name, bytes] : b) right[name] = {bytes, 0};
  return Differences(left, right);
}

// The mode every file and directory has on a mount of `fileSystem` as the
// fixture mounts it, whatever was asked: fusefat gives 0700, ntfs-3g 0777.
inline unsigned ModeGiven(testsupport::FileSystem fileSystem) {
  return fileSystem == testsupport::FileSystem::kFat ? 0700u : 0777u;
}

// Names whose mode is not `mode`.
inline std::string ModesOtherThan(const DirectoryState& state, unsigned mode) {
  std::string names;
  for (const auto& [name, file] : state) {
    if (file.mode != mode) names += " " + name;
  }
  return names;
}

// Copies the entries of `from` into the existing directory `to`, by bytes
// (directories are made empty), in name order.
inline void CopyEntries(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& [name, file] : StateAt(from)) {
    if (file.bytes == "<directory>") {
      std::filesystem::create_directory(to / name);
    } else {
      testsupport::WriteFileBytes(to / name, file.bytes);
    }
  }
}

// pagesort run in `dir` with `arguments`, answering `input`.
inline testsupport::ProgramRun RunSorterIn(const std::filesystem::path& dir,
                                           std::vector<std::string> arguments = {},
                                           std::optional<std::string> input = "c") {
  return testsupport::RunProgram(PAGESORT_BINARY, {dir, std::move(input), std::move(arguments)});
}

inline std::string Tail(const std::string& text, size_t size = 400) {
  return text.size() > size ? "..." + text.substr(text.size() - size) : text;
}

// The journal's state after a kill, as the rerun should report it.
enum class Left { kNoJournal, kUncommitted, kCommitted };

inline Left JournalLeftIn(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::exists(dir / "PAGESORT.JNL", error)) return Left::kNoJournal;
  std::string bytes = testsupport::ReadFileBytes(dir / "PAGESORT.JNL");
  return bytes.find("\r\nCOMMIT ") != std::string::npos ? Left::kCommitted : Left::kUncommitted;
}

// The rows of a rerun after a kill that left `left`: the sorted row once,
// and the recovery row once before the load (none without a journal). ""
// when they are so, else what is wrong.
inline std::string CheckRerunRows(const std::string& output, Left left) {
  if (RowCount(output, kSortedRow) != 1) return "the rerun did not say the pages were sorted";
  const int putBack = RowCount(output, kPutBackRow);
  const int finished = RowCount(output, kFinishedRow);
  const std::string_view row = left == Left::kCommitted ? kFinishedRow : kPutBackRow;
  if (left == Left::kNoJournal) {
    return putBack + finished == 0 ? "" : "a recovery row without a journal";
  }
  if (putBack + finished != 1 || RowCount(output, row) != 1) {
    return "the rerun's rows do not say \"" + std::string(row) + "\"";
  }
  if (output.find(row) > output.find("Reading data from:")) {
    return "the recovery row comes after the load";
  }
  return "";
}

// The calls of `trace` (as RunTrace::EveryCall gives them) from the first
// one that names the journal on: a kill before it finds the menu as the run
// found it, which the sweeps on the temporary directory show, so a sweep on
// a slower file system spends its kills where the run changes files. Puts
// in `changed` the first call before it that changes a name, or opens a
// file for writing, in the run's directory (none may): the run names its
// files relative to it, as strace shows them.
inline std::vector<CallAt> CallsFromTheJournalOn(const RunTrace& trace, std::string* changed) {
  static const std::set<std::string> kChanging = {
      "rename",   "renameat", "renameat2", "link",      "linkat",   "unlink",   "unlinkat",
      "truncate", "chmod",    "fchmodat",  "chown",     "lchown",   "fchownat", "mkdir",
      "mkdirat",  "rmdir",    "symlink",   "symlinkat", "utimensat"};
  std::vector<CallAt> every = trace.EveryCall();
  changed->clear();
  for (size_t i = 0; i < every.size(); ++i) {
    const std::string& line = trace.calls[every[i].index].line;
    if (line.find("PAGESORT.JNL") != std::string::npos) {
      return std::vector<CallAt>(every.begin() + static_cast<std::ptrdiff_t>(i), every.end());
    }
    const std::string& name = every[i].name;
    bool changes = kChanging.count(name) != 0;
    if (name == "openat" || name == "open") {
      changes = line.find("O_CREAT") != std::string::npos ||
                line.find("O_WRONLY") != std::string::npos ||
                line.find("O_RDWR") != std::string::npos;
    }
    // Writes to a file need such an open first; the absolute paths are the
    // system's (libraries, a sanitizer's run-time), not the menu's.
    const size_t quote = line.find('"');
    const bool relative =
        quote != std::string::npos && quote + 1 < line.size() && line[quote + 1] != '/';
    if (changes && relative && changed->empty()) *changed = line;
  }
  return {};
}

// How often a dry run and a run after a kill refused the journal (75).
struct Refusals {
  std::atomic<int> killedRuns{0};  // a run to be killed that refused before its kill
  std::atomic<int> dryRuns{0};
  std::atomic<int> reruns{0};
};

inline std::ostream& operator<<(std::ostream& out, const Refusals& refusals) {
  return out << "refused (75): " << refusals.killedRuns << " runs before their kill, "
             << refusals.dryRuns << " dry runs, " << refusals.reruns << " reruns";
}

// The first `size` bytes of a standard-error line, for a failure message.
inline std::string Head(const std::string& text, size_t size = 200) {
  std::string head = text.substr(0, text.find('\n'));
  return head.size() > size ? head.substr(0, size) + "..." : head;
}

// How a kill left a directory (`killed`, with the journal `left`), for the
// tally of a sweep: "" when it is no state a kill may leave (without a
// journal, the menu as it was or sorted).
inline std::string KillOutcome(Left left, const Contents& killed, const Contents& start,
                               const Contents& sorted) {
  if (left == Left::kCommitted) return "finished after the commit";
  if (left == Left::kUncommitted) return "put back";
  if (killed == start) return "no journal: as before a run";
  if (killed == sorted) return "no journal: sorted";
  return "";
}

// The dry run and then the run in `dir`, which a kill left as `killed`
// with the journal `left`. The dry run must end with 0 and change nothing;
// the run must end with 0, with the `sorted` files and the rows
// CheckRerunRows wants. "" when they do, else what went wrong; a refusal
// (75) of either is counted in `refusals`. The run comes also after a dry
// run that failed, so that both are counted.
inline std::string DryRunAndRerun(const std::filesystem::path& dir, const Contents& killed,
                                  Left left, const Contents& sorted, Refusals* refusals) {
  std::string failure;
  testsupport::ProgramRun dry = RunSorterIn(dir, {"--dry-run"}, std::nullopt);
  if (dry.exitStatus == 75) ++refusals->dryRuns;
  if (dry.exitStatus != 0) {
    failure = "the dry run ended with " + std::to_string(dry.exitStatus) + ": " + Head(dry.errors);
  }
  const Contents afterDry = ContentsOf(SettledStateAt(dir));
  if (afterDry != killed) return "the dry run changed" + ContentDifferences(killed, afterDry);

  testsupport::ProgramRun rerun = RunSorterIn(dir);
  if (rerun.exitStatus == 75) ++refusals->reruns;
  if (!failure.empty()) failure += "; ";
  if (rerun.exitStatus != 0) {
    std::string names;
    for (const auto& [name, bytes] : killed) {
      names += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    }
    return failure + "the rerun ended with " + std::to_string(rerun.exitStatus) + ": " +
           Head(rerun.errors) + "\n  after the kill:" + names;
  }
  const Contents after = ContentsOf(SettledStateAt(dir));
  if (after != sorted) return failure + "the rerun left" + ContentDifferences(sorted, after);
  if (std::string rows = CheckRerunRows(rerun.output, left); !rows.empty()) {
    return failure + rows;
  }
  if (!failure.empty()) failure += "the rerun sorted";
  return failure;
}

}  // namespace e2e
