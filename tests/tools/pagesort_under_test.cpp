// The product with a FaultInjector in front of the POSIX platform, for
// end-to-end tests of failure paths. It runs exactly what pagesort runs
// without options; its command line, none of which is pagesort's own, sets up
// the injector.
//
// Which call is hit (any number of these; each gets the same fault):
//   --fail-call=K          the Kth counted request (1 for the first)
//   --fail-kind=VERB       every request of VERB
//   --fail-nth-of=VERB:N   the Nth request of VERB (1 for the first)
// VERB is one of open, create, read, write, truncate, flush, close, rename,
// remove, status, list, lock, syncdirectory, currentdirectory.
//
// What the hit call does (at most one of these; default --errno=EIO):
//   --errno=NAME|NUMBER    fails with that errno, answered through the errno
//                          table (EIO, EROFS, ENXIO, ENODEV, ENOMEDIUM,
//                          EMEDIUMTYPE are device conditions)
//                          NAME: ENOENT ENOTDIR EACCES EPERM EISDIR EEXIST
//                          EMFILE ENFILE EBADF EXDEV ETXTBSY EBUSY EAGAIN
//                          ENOSPC EDQUOT EROFS ENXIO ENODEV ENOMEDIUM
//                          EMEDIUMTYPE EIO
//   --short-write=N        a write that stores only N bytes (0 allowed);
//                          hits Write requests only
//
// Someone else at work in the directory:
//   --before=VERB:NAME:N:COMMAND
//                          before the Nth request of VERB naming NAME (its
//                          old name for a rename), runs COMMAND with /bin/sh
//                          in the program's current directory and waits for
//                          it: what another user or program does in the
//                          window between two of the run's requests
//
// Other settings:
//   --version=MAJOR.MINOR  the DOS version the program sees (for example 2.0, 3.0)
//   --log=FILE             at exit, the call log, one line per counted call
//                          (FaultInjector::FormatLog)
//   --count-calls=FILE     at exit, the number of counted calls, in decimal
//                          with a line end, so a sweep knows how many K to try
//
// A flag it does not know, or a bad value, prints a line to standard error
// and ends with exit status 2 before the product starts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "runtime/program.h"
#include "sortrun/sort_run.h"
#include "support/fault_injector.h"

namespace {

platform::FaultInjector* gInjector = nullptr;
std::string gLogPath;
std::string gCountPath;

void WriteReports() {
  if (gInjector == nullptr) return;
  if (!gLogPath.empty()) gInjector->WriteLog(gLogPath.c_str());
  if (!gCountPath.empty()) {
    if (std::FILE* file = std::fopen(gCountPath.c_str(), "w")) {
      std::fprintf(file, "%u\n", gInjector->CallCount());
      std::fclose(file);
    }
  }
}

[[noreturn]] void Usage(std::string_view what) {
  std::fprintf(stderr, "pagesort_under_test: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(2);
}

// A decimal number, or a hexadecimal one written 0x.. or ..h.
bool ParseNumber(std::string_view text, unsigned long* value) {
  int base = 10;
  if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
    base = 16;
  }
  if (text.empty()) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  *value = std::strtoul(copy.c_str(), &end, base);
  return errno == 0 && *end == '\0' && copy[0] != '-';
}

int ParseErrno(std::string_view text) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"ENOENT", ENOENT},
                {"ENOTDIR", ENOTDIR},
                {"EACCES", EACCES},
                {"EPERM", EPERM},
                {"EISDIR", EISDIR},
                {"EEXIST", EEXIST},
                {"EMFILE", EMFILE},
                {"ENFILE", ENFILE},
                {"EBADF", EBADF},
                {"EXDEV", EXDEV},
                {"ETXTBSY", ETXTBSY},
                {"EBUSY", EBUSY},
                {"EAGAIN", EAGAIN},
                {"ENOSPC", ENOSPC},
                {"EDQUOT", EDQUOT},
                {"EROFS", EROFS},
                {"ENXIO", ENXIO},
                {"ENODEV", ENODEV},
                {"ENOMEDIUM", ENOMEDIUM},
                {"EMEDIUMTYPE", EMEDIUMTYPE},
                {"EIO", EIO}};
  for (const auto& entry : kNames) {
    if (text == entry.name) return entry.value;
  }
  unsigned long number = 0;
  if (ParseNumber(text, &number) && number > 0 && number < 4096) return static_cast<int>(number);
  Usage("unknown errno: " + std::string(text));
}

platform::Verb ParseKind(std::string_view text) {
  platform::Verb verb;
  if (!platform::ParseVerb(text, &verb)) Usage("unknown verb: " + std::string(text));
  return verb;
}

uint32_t ParseCount(std::string_view text, std::string_view flag) {
  unsigned long number = 0;
  if (!ParseNumber(text, &number) || number > UINT32_MAX) {
    Usage("bad number for " + std::string(flag) + ": " + std::string(text));
  }
  return static_cast<uint32_t>(number);
}

}  // namespace

int main(int argc, char** argv) {
  struct Target {
    enum { kCall, kKind, kNthOf } type;
    platform::Verb kind;
    uint32_t n;
  };
  std::vector<Target> targets;
  struct Interloper {
    platform::Verb verb;
    std::string name;
    uint32_t n;
    std::string command;
    uint32_t seen = 0;
  };
  std::vector<Interloper> interlopers;
  platform::Fault fault = platform::Fault::Errno(EIO);
  bool faultGiven = false;
  bool versionGiven = false;
  platform::Version version;

  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    size_t equals = argument.find('=');
    if (argument.substr(0, 2) != "--" || equals == argument.npos) {
      Usage("unknown argument: " + std::string(argument));
    }
    std::string_view flag = argument.substr(0, equals);
    std::string_view value = argument.substr(equals + 1);
    auto setFault = [&](platform::Fault chosen) {
      if (faultGiven) Usage("give only one of --errno, --short-write");
      fault = chosen;
      faultGiven = true;
    };
    if (flag == "--fail-call") {
      uint32_t n = ParseCount(value, flag);
      if (n == 0) Usage("--fail-call counts from 1");
      targets.push_back({Target::kCall, platform::Verb::kOpen, n});
    } else if (flag == "--fail-kind") {
      targets.push_back({Target::kKind, ParseKind(value), 0});
    } else if (flag == "--fail-nth-of") {
      size_t colon = value.find(':');
      if (colon == value.npos) Usage("--fail-nth-of wants VERB:N");
      uint32_t n = ParseCount(value.substr(colon + 1), flag);
      if (n == 0) Usage("--fail-nth-of counts from 1");
      targets.push_back({Target::kNthOf, ParseKind(value.substr(0, colon)), n});
    } else if (flag == "--errno") {
      setFault(platform::Fault::Errno(ParseErrno(value)));
    } else if (flag == "--short-write") {
      setFault(platform::Fault::ShortWrite(ParseCount(value, flag)));
    } else if (flag == "--version") {
      size_t dot = value.find('.');
      uint32_t major = ParseCount(value.substr(0, dot), flag);
      uint32_t minor = dot == value.npos ? 0 : ParseCount(value.substr(dot + 1), flag);
      if (major > 0xFF || minor > 0xFF) Usage("--version out of range");
      version = platform::Version{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
      versionGiven = true;
    } else if (flag == "--before") {
      // VERB:NAME:N:COMMAND; the command may hold colons of its own.
      std::vector<std::string_view> parts;
      std::string_view rest = value;
      for (int part = 0; part < 3; ++part) {
        size_t colon = rest.find(':');
        if (colon == rest.npos) Usage("--before wants VERB:NAME:N:COMMAND");
        parts.push_back(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
      }
      uint32_t n = ParseCount(parts[2], flag);
      if (n == 0) Usage("--before counts from 1");
      interlopers.push_back({ParseKind(parts[0]), std::string(parts[1]), n, std::string(rest), 0});
    } else if (flag == "--log") {
      gLogPath = std::string(value);
    } else if (flag == "--count-calls") {
      gCountPath = std::string(value);
    } else {
      Usage("unknown flag: " + std::string(flag));
    }
  }

  // Static: the reports are written at exit, after the run has ended.
  static platform::PosixPlatform posix;
  static platform::FaultInjector injector(posix);
  for (const Target& target : targets) {
    switch (target.type) {
      case Target::kCall:
        injector.FailCall(target.n, fault);
        break;
      case Target::kKind:
        injector.FailEvery(target.kind, fault);
        break;
      case Target::kNthOf:
        injector.FailNthOf(target.kind, target.n, fault);
        break;
    }
  }
  if (!interlopers.empty()) {
    injector.SetBeforeCall(
        [list = std::move(interlopers)](const platform::CallRecord& call) mutable {
          for (Interloper& other : list) {
            if (call.verb != other.verb || call.name != other.name || ++other.seen != other.n)
              continue;
            if (std::system(other.command.c_str()) != 0) {
              std::fprintf(stderr, "pagesort_under_test: --before command failed: %s\n",
                           other.command.c_str());
            }
          }
        });
  }
  gInjector = &injector;
  std::atexit(WriteReports);
  runtime::Program program(injector);
  if (versionGiven) program.version = version;
  runtime::RunProgram(program, sortrun::SortRun);
}
