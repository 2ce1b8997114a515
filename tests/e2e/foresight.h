// The dry run and the check held against the run they foresee, on the same
// directory: `Foresee` runs `pagesort --dry-run` and `pagesort --check` and
// makes sure neither changed a thing (bytes, names, modes, inodes, times);
// `Disagreement` then compares what they said with what the run did.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace e2e {

// A file as a change to it shows: its bytes and mode, which file it is,
// and its times. "." is the directory itself.
struct FileIdentity {
  std::string bytes;
  unsigned mode = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const {
    return bytes == other.bytes && mode == other.mode && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};
using DirectoryIdentity = std::map<std::string, FileIdentity>;

inline DirectoryIdentity IdentityOf(const testsupport::TempDir& dir) {
  DirectoryIdentity identity;
  auto add = [&](const std::filesystem::path& path, const std::string& name) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    FileIdentity file;
    file.mode = info.st_mode & 07777;
    file.inode = info.st_ino;
    file.modified = info.st_mtim;
    file.changed = info.st_ctim;
    // A large file (a sparse backup of gigabytes) by its size alone: its
    // inode and times tell a change of it.
    constexpr off_t kLarge = off_t{64} << 20;
    if (S_ISREG(info.st_mode)) {
      file.bytes = info.st_size <= kLarge ? testsupport::ReadFileBytes(path)
                                          : "<" + std::to_string(info.st_size) + " bytes>";
    }
    identity[name] = file;
  };
  add(dir.path(), ".");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    add(entry.path(), entry.path().filename().string());
  }
  return identity;
}

// The names whose identity differs between two directory identities.
inline std::string IdentityDifferences(const DirectoryIdentity& a, const DirectoryIdentity& b) {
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

// What the dry run and the check said of a directory.
struct Foreseen {
  testsupport::ProgramRun dry;
  testsupport::ProgramRun check;
  std::string failure;  // what they changed, if anything
};

// Runs the dry run and the check in `dir` as `options` says (its directory
// and arguments are set here), before the run they foresee.
inline Foreseen Foresee(const testsupport::TempDir& dir, testsupport::ProgramOptions options = {}) {
  Foreseen seen;
  options.directory = dir.path();
  options.input = std::nullopt;
  const DirectoryIdentity before = IdentityOf(dir);
  options.arguments = {"--dry-run"};
  seen.dry = testsupport::RunProgram(PAGESORT_BINARY, options);
  if (std::string changed = IdentityDifferences(before, IdentityOf(dir)); !changed.empty()) {
    seen.failure = "the dry run changed" + changed;
    return seen;
  }
  options.arguments = {"--check"};
  seen.check = testsupport::RunProgram(PAGESORT_BINARY, options);
  if (std::string changed = IdentityDifferences(before, IdentityOf(dir)); !changed.empty()) {
    seen.failure = "the check changed" + changed;
  } else if (!seen.check.output.empty()) {
    seen.failure = "the check printed: " + seen.check.output;
  }
  return seen;
}

// "pagesort: FILES: WHAT (error N)" of a line on standard error, without
// what it says of the files.
inline std::string FailureOf(const std::string& errors) {
  return errors.substr(0, errors.rfind("; "));
}

// A page file the run writes under its own name: PAGE1.DAT to PAGE40.DAT
// and PAGE1.PAS to PAGE40.PAS, in capitals.
inline bool IsRewrittenPageName(const std::string& name) {
  static const std::regex page("PAGE([1-9]|[1-3][0-9]|40)\\.(DAT|PAS)");
  return std::regex_match(name, page);
}

// How what the dry run and the check said disagrees with what `run` did,
// the directory `before` and `after` it; "" when they agree. They agree
// when:
// - the dry run ends with the run's status and, on a failure, its line
//   (up to what the line says of the files);
// - the check ends with the run's status on a failure, else 1 when the run
//   changed anything (bytes, names, modes, inodes, times) and 0 when it did
//   not;
// - the dry run names every file the run removed, made or changed that is
//   not a page file it writes under its own name.
inline std::string Disagreement(const Foreseen& seen, const testsupport::ProgramRun& run,
                                const DirectoryIdentity& before, const DirectoryIdentity& after) {
  if (!seen.failure.empty()) return seen.failure;
  std::string why;
  if (seen.dry.exitStatus != run.exitStatus) {
    why += "the dry run ended with " + std::to_string(seen.dry.exitStatus) + ", the run with " +
           std::to_string(run.exitStatus) + "\n";
  }
  const bool changed = !IdentityDifferences(before, after).empty();
  const int checkWants = run.exitStatus != 0 ? run.exitStatus : changed ? 1 : 0;
  if (seen.check.exitStatus != checkWants) {
    why += "the check ended with " + std::to_string(seen.check.exitStatus) + ", not " +
           std::to_string(checkWants) + " (the run: " + std::to_string(run.exitStatus) +
           ", changed:" + IdentityDifferences(before, after) + ")\n";
  }
  if (run.exitStatus != 0) {
    if (FailureOf(seen.dry.errors) != FailureOf(run.errors) ||
        FailureOf(seen.check.errors) != FailureOf(run.errors)) {
      why += "the lines differ:\n  run:   " + run.errors + "  dry:   " + seen.dry.errors +
             "  check: " + seen.check.errors;
    }
    if (!why.empty()) why += seen.dry.output;
    return why;
  }
  // A name in lower case is told only where there is one.
  const bool lowerCase = std::any_of(before.begin(), before.end(), [](const auto& entry) {
    return std::any_of(entry.first.begin(), entry.first.end(),
                       [](char c) { return c >= 'a' && c <= 'z'; });
  });
  if (!lowerCase && seen.dry.output.find("its name is not in capitals") != std::string::npos) {
    why += "the dry run tells of a name in lower case where there is none\n";
  }
  std::vector<std::string> touched;
  for (const auto& [name, file] : before) {
    auto other = after.find(name);
    if (other == after.end() || other->second.bytes != file.bytes) touched.push_back(name);
  }
  for (const auto& [name, file] : after) {
    if (before.find(name) == before.end()) touched.push_back(name);
  }
  for (const std::string& name : touched) {
    if (name == "." || IsRewrittenPageName(name)) continue;
    if (seen.dry.output.find(name) == std::string::npos) {
      why += "the dry run does not name " + name + ", which the run " +
             (before.count(name) == 0  ? "made"
              : after.count(name) == 0 ? "removed"
                                       : "changed") +
             "\n";
    }
  }
  if (!why.empty()) why += seen.dry.output;
  return why;
}

}  // namespace e2e
