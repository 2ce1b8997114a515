/*
 * Gives tests a directory of their own and byte-exact access to files in it, then takes the tree
 * down again. The constructor creates the directory and stores its path, which the other methods
 * join with a name; reading and writing go through the two free functions at the end. Setup and
 * write failures throw, an unreadable file is a test failure, and both destructors ignore errors.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string must be writable; afterwards it holds the
  // real path.
  std::string pattern = (fs::temp_directory_path() / "pagesort-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the increment descends into the entry, so a directory without permissions
    // becomes enterable in time.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  WriteFileBytes(path_ / name, bytes);
}

std::string TempDir::Read(std::string_view name) const {
  return ReadFileBytes(path_ / name);
}

bool TempDir::Exists(std::string_view name) const {
  std::error_code ignored;
  // Looks at the link itself, so a dangling symbolic link still exists.
  return fs::exists(fs::symlink_status(path_ / name, ignored));
}

std::map<std::string, std::string> TempDir::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(path_)) {
    // Subdirectories are skipped, not descended into.
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFileBytes(entry);
  }
  return files;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const fs::path& directory)
    : previous_(fs::current_path()) {
  fs::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The expectation doesn't stop the test; a missing file then reads as empty.
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace testsupport
