// The product with a FaultInjector in front of the POSIX platform, for
// end-to-end tests of failure paths. It runs exactly what pagesort runs
// without options; its command line, none of which is pagesort's own, sets up
// the injector.
//
// Which call is hit (any number of these; each gets the same fault):
//   --fail-call=K          the Kth counted file request (1 for the first)
//   --fail-kind=KIND       every request of KIND
//   --fail-nth-of=KIND:N   the Nth request of KIND (1 for the first)
// KIND is one of findfirst, delete, rename, getattributes, open, create,
// createnew, read, write, close, commit, commitdirectory,
// getcurrentdirectory, listnames, lockdirectory, getstatus, setownerandmode.
//
// What the hit call does (at most one of these; default --errno=EIO):
//   --errno=NAME|NUMBER    fails with that errno, answered through the errno
//                          table (EIO, EROFS, ENXIO, ENODEV, ENOMEDIUM,
//                          EMEDIUMTYPE go to the device-error handler)
//                          NAME: ENOENT ENOTDIR EACCES EPERM EISDIR EEXIST
//                          EMFILE ENFILE EBADF EXDEV ETXTBSY EBUSY EAGAIN
//                          ENOSPC EDQUOT EROFS ENXIO ENODEV ENOMEDIUM
//                          EMEDIUMTYPE EIO
//   --device=CODE[:EXT]    a device-level failure with device error CODE,
//                          GetExtendedError showing EXT meanwhile (20h
//                          sharing or 21h lock; default 13h + CODE). Numbers
//                          are decimal, or hexadecimal written 0x20 or 20h.
//   --short-write=N        a write that stores only N bytes (0 allowed);
//                          hits Write requests only
//
// Other settings:
//   --version=MAJOR.MINOR  the system version reported (for example 2.0, 3.0)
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

#include "platform/fault_injector.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "runtime/program.h"
#include "sortrun/sort_run.h"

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

platform::CallKind ParseKind(std::string_view text) {
  platform::CallKind kind;
  if (!platform::ParseCallKind(text, &kind)) Usage("unknown call kind: " + std::string(text));
  return kind;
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
    platform::CallKind kind;
    uint32_t n;
  };
  std::vector<Target> targets;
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
      if (faultGiven) Usage("give only one of --errno, --device, --short-write");
      fault = chosen;
      faultGiven = true;
    };
    if (flag == "--fail-call") {
      uint32_t n = ParseCount(value, flag);
      if (n == 0) Usage("--fail-call counts from 1");
      targets.push_back({Target::kCall, platform::CallKind::kFindFirst, n});
    } else if (flag == "--fail-kind") {
      targets.push_back({Target::kKind, ParseKind(value), 0});
    } else if (flag == "--fail-nth-of") {
      size_t colon = value.find(':');
      if (colon == value.npos) Usage("--fail-nth-of wants KIND:N");
      uint32_t n = ParseCount(value.substr(colon + 1), flag);
      if (n == 0) Usage("--fail-nth-of counts from 1");
      targets.push_back({Target::kNthOf, ParseKind(value.substr(0, colon)), n});
    } else if (flag == "--errno") {
      setFault(platform::Fault::Errno(ParseErrno(value)));
    } else if (flag == "--device") {
      size_t colon = value.find(':');
      uint32_t code = ParseCount(value.substr(0, colon), flag);
      uint32_t extended = colon == value.npos ? 0 : ParseCount(value.substr(colon + 1), flag);
      if (code > 0xFF || extended > 0xFFFF) Usage("--device value out of range");
      setFault(
          platform::Fault::Device(static_cast<uint8_t>(code), static_cast<uint16_t>(extended)));
    } else if (flag == "--short-write") {
      setFault(platform::Fault::ShortWrite(ParseCount(value, flag)));
    } else if (flag == "--version") {
      size_t dot = value.find('.');
      uint32_t major = ParseCount(value.substr(0, dot), flag);
      uint32_t minor = dot == value.npos ? 0 : ParseCount(value.substr(dot + 1), flag);
      if (major > 0xFF || minor > 0xFF) Usage("--version out of range");
      version = platform::Version{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
      versionGiven = true;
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
  if (versionGiven) injector.SetVersion(version);
  gInjector = &injector;
  std::atexit(WriteReports);
  runtime::Program program(injector);
  runtime::RunProgram(program, sortrun::SortRun);
}
