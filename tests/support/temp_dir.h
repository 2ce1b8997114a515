// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes; and small file helpers for tests
// that work on real files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `bytes` to the file `name` in this directory (replacing it).
  void Write(std::string_view name, std::string_view bytes) const;
  // The bytes of the file `name`; fails the test when it is missing.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // Every regular file of the directory, name to bytes.
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::filesystem::path path_;
};

// The process's current directory changed for the lifetime of the object.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace testsupport
