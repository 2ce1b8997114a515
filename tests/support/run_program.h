// Runs a built program end to end: in a chosen directory, with chosen bytes
// on standard input (or none), standard output collected, and its exit
// status.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
  int exitStatus = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it, if any
};

struct ProgramOptions {
  std::filesystem::path directory;     // its current directory
  std::optional<std::string> input;    // standard input; nullopt: /dev/null
  std::vector<std::string> arguments;  // after the program's name
  // The user and group it runs as (set with setresgid and setresuid, no
  // supplementary groups; the test must be root), a numeric id that needs
  // no account. Unset: the test's own. With either set, the program runs
  // from a copy that every user can reach (ReachableCopy).
  std::optional<uint32_t> user = std::nullopt;
  std::optional<uint32_t> group = std::nullopt;
  std::optional<mode_t> umask = std::nullopt;  // its file mode creation mask; unset: the test's
};

ProgramRun RunProgram(const std::string& program, const ProgramOptions& options);

// The path of a copy of `program`, under the same file name, that any user
// can run: the build tree may be in a directory that others cannot enter (a
// 0700 home directory, root's). One copy per program for the life of the
// test process, in a 0755 directory under the temporary directory, removed
// at exit.
std::string ReachableCopy(const std::string& program);

}  // namespace testsupport
