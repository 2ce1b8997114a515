// Helpers for the end-to-end tests on FAT and NTFS images: menus written
// in the test's temporary directory and copied onto a mounted image as a
// user copies them, the built program run in a directory given by its path,
// and what a directory holds by name and bytes (the modes and owners are
// what each file system gives).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    if (S_ISREG(info.st_mode)) {
      file.bytes = testsupport::ReadFileBytes(entry.path());
    } else {
      file.bytes = S_ISDIR(info.st_mode) ? "<directory>" : "<other>";
    }
    state[entry.path().filename().string()] = file;
  }
  return state;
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

}  // namespace e2e
