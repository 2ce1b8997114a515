#include "runtime/fatal_error.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_device.h"
#include "runtime/console.h"
#include "runtime/ending_for_tests.h"
#include "runtime/error_numbers.h"
#include "runtime/message_catalogue.h"

namespace runtime {

namespace {

// The module name a report shows; exactly 8 characters.
constexpr std::string_view kModuleName = "MIRADUNE";

uint16_t gFatalErrorCode = 0;
void (*gChannelCloser)() = nullptr;
bool (*gRollback)() = nullptr;
// What the line on standard error says besides the error.
std::string gFailedFile;
std::string gFailureSubject;
int gSystemError = 0;  // the errno behind the failure being reported, if any
std::string gFailureWords;
std::string gFilesOutcome = "nothing was changed";
bool gFilesOutcomeFixed = false;
bool gEndingTrapped = false;
// Set while a fatal error is being reported, so that a second failure met
// while its channels are closed cannot start another report.
bool gReporting = false;

// Raised instead of a second report; the ending catches it and goes on.
struct NestedFailure {};

std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Closes every channel still open. A channel whose close fails is released
// before the failure is raised, so calling the closer again goes on with the
// rest.
void CloseChannelsQuietly() {
  if (gChannelCloser == nullptr) return;
  for (int attempt = 0; attempt < 512; ++attempt) {
    try {
      gChannelCloser();
      return;
    } catch (const NestedFailure&) {
    }
  }
}

// The key prompt: a short pause, so that a key held down at the moment of
// failure is not taken as the answer, then one fresh key.
void PromptForKey() {
  WriteReportLineEnd();
  WriteReportText(*CatalogueText(kHitAnyKeyKey));
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0) {
  }
  platform::DiscardTypeAhead();
  platform::WaitForKey();
  WriteReportLineEnd();
}

// "pagesort: FILE: WHAT (error N); OUTCOME" on standard error; a code
// without a number shows its text in place of "error N".
void WriteFailureLine(uint16_t code) {
  std::string line = "pagesort: ";
  const std::string& file = gFailureSubject.empty() ? gFailedFile : gFailureSubject;
  if (!file.empty()) line += file + ": ";
  // What failed: the words of the operation that failed, then the system's
  // own words for the refusal when it gave one; either alone when there is
  // only one, and the error's own words when there is none.
  if (gFailureWords.empty() && gSystemError != 0) {
    line += std::strerror(gSystemError);
  } else {
    line += gFailureWords.empty() ? std::string(PlainWords(code)) : gFailureWords;
    if (gSystemError != 0) line += std::string(": ") + std::strerror(gSystemError);
  }
  if ((code >> 8) == 0) line += " (error " + std::to_string(code) + ")";
  line += "; " + gFilesOutcome;
  platform::WriteErrorLine(line);
}

[[noreturn]] void Finish(uint16_t code) {
  platform::CloseConsole();
  int status = ExitStatusFor(code);
  gReporting = false;
  if (gEndingTrapped) throw ProgramEnded{status, code};
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace

int ExitStatusFor(uint16_t code) {
  if (code == 0) return 0;
  if ((code >> 8) == 0x9A) return 255;
  if ((code >> 8) == 0) return code;
  return 1;
}

uint16_t FatalErrorCode() {
  return gFatalErrorCode;
}

void SetChannelCloser(void (*closeAllChannels)()) {
  gChannelCloser = closeAllChannels;
}
void SetRollback(bool (*rollback)()) {
  gRollback = rollback;
}

// While a failure is being reported, what the ending itself does (closing
// the channels, the rollback) does not change what the line says.
void NoteFailedFile(std::string_view file) {
  if (gReporting) return;
  gFailedFile = file;
  gFailureWords.clear();
}

void NoteFailure(std::string_view file, std::string_view what) {
  if (gReporting) return;
  gFailedFile = file;
  gFailureWords = what;
}

void SetFailureSubject(std::string_view file) {
  if (gReporting) return;
  gFailureSubject = file;
}

void FixFilesOutcome(std::string_view outcome) {
  gFilesOutcome = outcome;
  gFilesOutcomeFixed = true;
}

void SetFilesOutcome(std::string_view outcome) {
  if (gFilesOutcomeFixed) return;
  gFilesOutcome = outcome;
}

std::string_view PlainWords(uint16_t code) {
  switch (code) {
    case kOverflow:
      return "a number is too large";
    case kOutOfMemory:
      return "out of memory";
    case kTypeMismatch:
      return "a number's type mark does not fit it";
    case kOutOfStringSpace:
      return "a line or field is longer than 32,767 bytes";
    case kFileNotFound:
      return "the file is not there";
    case kFileAlreadyOpen:
      return "the file is already open";
    case kDeviceIoError:
      return "input/output error";
    case kDiskFull:
      return "the disk is full";
    case kInputPastEndOfFile:
      return "input ends before the data the page needs";
    case kBadFileName:
      return "bad file name";
    case kTooManyFiles:
      return "too many files, or no room in the directory";
    case kDeviceUnavailable:
      return "the device or directory is not available";
    case kPermissionDenied:
      return "permission denied";
    case kDiskNotReady:
      return "the disk is not ready";
    case kPathFileAccessError:
      return "the file cannot be read, written or moved";
    case kPathNotFound:
      return "a directory of the path is missing";
    default:
      return ReportText(code);
  }
}

void NormalEnd() {
  gFatalErrorCode = 0;
  // A channel that fails to close here is a failure of the run: it is
  // reported like any other.
  if (gChannelCloser != nullptr) gChannelCloser();
  Finish(0);
}

void FatalError(uint16_t code, CallSite where) {
  if (gReporting) throw NestedFailure{};
  gReporting = true;
  gFatalErrorCode = code;
  gSystemError = platform::LastSystemError();

  // Put the page file set back before anything is shown; the rollback works
  // on closed files only.
  if (gRollback != nullptr) {
    CloseChannelsQuietly();
    auto rollback = gRollback;
    gRollback = nullptr;
    bool putBack = rollback();
    if (!gFilesOutcomeFixed) {
      gFilesOutcome = putBack ? "every file was put back"
                              : "not every file could be put back: run pagesort again to "
                                "put back the rest (its journal PAGESORT.JNL says what)";
    }
  }

  if ((code >> 8) == 0x9A) {
    WriteReportText(*CatalogueText(kRunTimeErrorKey));
    WriteReportText(ReportText(code));
    WriteFailureLine(code);
    CloseChannelsQuietly();
    Finish(code);
  }

  WriteReportLineEnd();
  WriteReportText(ReportText(code));
  if (code < 0x9800) {
    if (code < 0x9400) WriteReportText(*CatalogueText(kInKey));
    WriteReportText(*CatalogueText(kModuleKey));
    WriteReportText(kModuleName);
    WriteReportText(*CatalogueText(kAtAddressKey));
    ReportAddress address = AddressOf(where);
    WriteReportText(Hex4(address.segment) + ":" + Hex4(address.offset));
  }
  WriteReportLineEnd();
  WriteFailureLine(code);

  CloseChannelsQuietly();
  if (code < 0x9800 && platform::StandardInputIsConsole() && platform::StandardOutputIsConsole() &&
      !gEndingTrapped) {
    PromptForKey();
  }
  Finish(code);
}

uint16_t DeviceConditionError(uint16_t deviceCode, bool isDisk, uint16_t extendedError) {
  if (extendedError == platform::kExtendedSharingViolation ||
      extendedError == platform::kExtendedLockViolation) {
    return kPermissionDenied;
  }
  switch (deviceCode & 0xFF) {
    case platform::kDeviceWriteProtected:
      return kPermissionDenied;
    case platform::kDeviceUnknownUnit:
      return kDeviceUnavailable;
    case platform::kDeviceOutOfPaper:
      return kOutOfPaper;
    case platform::kDeviceWriteFault:
      return kDeviceFault;
    case platform::kDeviceNotReady:
      return isDisk ? kDiskNotReady : kDeviceTimeout;
    case platform::kDeviceUnknownMedium:
      return isDisk ? kDiskMediaError : kDeviceIoError;
    default:
      return kDeviceIoError;
  }
}

platform::DeviceAction FatalDeviceErrorHandler(uint16_t deviceCode, bool isDisk) {
  uint16_t error = DeviceConditionError(deviceCode, isDisk, platform::ExtendedErrorIfAvailable());
  if ((deviceCode & 0xFF) == platform::kDeviceWriteProtected && error == kPermissionDenied) {
    platform::Dos().DiskReset();
  }
  FatalError(error);
}

ScopedEndingTrap::ScopedEndingTrap() {
  gEndingTrapped = true;
}
ScopedEndingTrap::~ScopedEndingTrap() {
  gEndingTrapped = false;
}

}  // namespace runtime
