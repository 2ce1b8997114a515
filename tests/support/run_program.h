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
  // no account. Unset: the test's own.
  std::optional<uint32_t> user = std::nullopt;
  std::optional<uint32_t> group = std::nullopt;
  std::optional<mode_t> umask = std::nullopt;  // its file mode creation mask; unset: the test's
};

ProgramRun RunProgram(const std::string& program, const ProgramOptions& options);

}  // namespace testsupport
