#include "runtime/fatal_error.h"

#include <time.h>

#include <algorithm>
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

// Raised instead of a second report; the ending catches it and goes on.
struct NestedFailure {};

std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

Ending::Ending(platform::Platform& dos, Console& console) : dos_(&dos), console_(console) {
  console_.SetEnding(*this);
}

// Closes every channel still open. A channel whose close fails is released
// before the failure is raised, so calling the closer again goes on with the
// rest.
void Ending::CloseChannelsQuietly() {
  const std::vector<ChannelCloser*> closers = channelClosers_;
  for (ChannelCloser* closer : closers) {
    for (int attempt = 0; attempt < 512; ++attempt) {
      try {
        closer->CloseAllChannels();
        break;
      } catch (const NestedFailure&) {
      }
    }
  }
}

void Ending::SetChannelCloser(ChannelCloser* closer) {
  if (std::find(channelClosers_.begin(), channelClosers_.end(), closer) == channelClosers_.end()) {
    channelClosers_.push_back(closer);
  }
}

// The key prompt: a short pause, so that a key held down at the moment of
// failure is not taken as the answer, then one fresh key.
void Ending::PromptForKey() {
  console_.WriteReportLineEnd();
  console_.WriteReportText(*CatalogueText(kHitAnyKeyKey));
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0) {
  }
  platform::DiscardTypeAhead();
  platform::WaitForKey();
  console_.WriteReportLineEnd();
}

// "pagesort: FILE: WHAT (error N); OUTCOME" on standard error; a code
// without a number shows its text in place of "error N".
void Ending::WriteFailureLine(uint16_t code) {
  std::string line = "pagesort: ";
  if (!failedFile_.empty()) line += failedFile_ + ": ";
  // What failed: the words of the operation that failed, then the system's
  // own words for the refusal when it gave one; either alone when there is
  // only one, and the error's own words when there is none.
  if (failureWords_.empty() && systemError_ != 0) {
    line += std::strerror(systemError_);
  } else {
    line += failureWords_.empty() ? std::string(PlainWords(code)) : failureWords_;
    if (systemError_ != 0) line += std::string(": ") + std::strerror(systemError_);
  }
  if (!failureHint_.empty()) line += " (" + failureHint_ + ")";
  if ((code >> 8) == 0) line += " (error " + std::to_string(code) + ")";
  line += "; " + filesOutcome_;
  platform::WriteErrorLine(line);
}

// "pagesort: SIGTERM arrived during the run and was held until it ended;
// OUTCOME" on standard error.
void Ending::WriteHeldSignalLine(int signal) {
  platform::WriteErrorLine("pagesort: " + platform::SignalName(signal) +
                           " arrived during the run and was held until it ended; " + filesOutcome_);
}

void Ending::Finish(uint16_t code) {
  // A signal held while the run changed the files ends the program now,
  // after its last output, with the status it would have given.
  const int heldSignal = trapped_ ? 0 : platform::PendingHeldSignal();
  if (heldSignal != 0) WriteHeldSignalLine(heldSignal);
  platform::CloseConsole();
  int status = ExitStatusFor(code);
  reporting_ = false;
  if (trapped_) throw ProgramEnded{status, code};
  std::fflush(nullptr);
  platform::LetHeldSignalsThrough(heldSignal);
  std::exit(status);
}

int ExitStatusFor(uint16_t code) {
  if (code == 0) return 0;
  if ((code >> 8) == 0x9A) return 255;
  if ((code >> 8) == 0) return code;
  return 1;
}

// While a failure is being reported, what the ending itself does (closing
// the channels, the rollback) does not change what the line says.
void Ending::NoteFailedFile(std::string_view file) {
  if (reporting_) return;
  failedFile_ = file;
  failureWords_.clear();
}

void Ending::NoteFailure(std::string_view file, std::string_view what) {
  if (reporting_) return;
  failedFile_ = file;
  failureWords_ = what;
}

void Ending::SetFailureHint(std::string_view hint) {
  if (reporting_) return;
  failureHint_ = hint;
}

void Ending::FixFilesOutcome(std::string_view outcome) {
  filesOutcome_ = outcome;
  filesOutcomeFixed_ = true;
}

void Ending::SetFilesOutcome(std::string_view outcome) {
  if (filesOutcomeFixed_) return;
  filesOutcome_ = outcome;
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

void Ending::NormalEnd() {
  fatalErrorCode_ = 0;
  // A channel that fails to close here is a failure of the run: it is
  // reported like any other.
  const std::vector<ChannelCloser*> closers = channelClosers_;
  for (ChannelCloser* closer : closers) closer->CloseAllChannels();
  Finish(0);
}

void Ending::OutputFailed(int systemError) {
  CloseChannelsQuietly();
  platform::WriteErrorLine(std::string("pagesort: cannot write to standard output: ") +
                           std::strerror(systemError));
  platform::CloseConsole();
  reporting_ = false;
  if (trapped_) throw ProgramEnded{1, 0};
  std::fflush(nullptr);
  std::exit(1);
}

void Ending::FatalError(uint16_t code, CallSite where) {
  if (reporting_) throw NestedFailure{};
  reporting_ = true;
  fatalErrorCode_ = code;
  systemError_ = dos_->LastSystemError();

  // Put the page file set back before anything is shown; the rollback works
  // on closed files only.
  if (rollback_ != nullptr) {
    CloseChannelsQuietly();
    auto rollback = rollback_;
    rollback_ = nullptr;
    RollbackOutcome outcome = rollback->RollBack();
    if (!filesOutcomeFixed_ && outcome == RollbackOutcome::kPutBack) {
      filesOutcome_ = "every file was put back";
    } else if (!filesOutcomeFixed_ && outcome == RollbackOutcome::kNotAllPutBack) {
      filesOutcome_ =
          "not every file could be put back: run pagesort again to put back the rest (its "
          "journal PAGESORT.JNL says what)";
    }
  }

  if ((code >> 8) == 0x9A) {
    console_.WriteReportText(*CatalogueText(kRunTimeErrorKey));
    console_.WriteReportText(ReportText(code));
    WriteFailureLine(code);
    CloseChannelsQuietly();
    Finish(code);
  }

  console_.WriteReportLineEnd();
  console_.WriteReportText(ReportText(code));
  if (code < 0x9800) {
    if (code < 0x9400) console_.WriteReportText(*CatalogueText(kInKey));
    console_.WriteReportText(*CatalogueText(kModuleKey));
    console_.WriteReportText(kModuleName);
    console_.WriteReportText(*CatalogueText(kAtAddressKey));
    ReportAddress address = AddressOf(where);
    console_.WriteReportText(Hex4(address.segment) + ":" + Hex4(address.offset));
  }
  console_.WriteReportLineEnd();
  WriteFailureLine(code);

  CloseChannelsQuietly();
  // A held signal that is to end the program asks for its end now: no key
  // is awaited. Otherwise the run is over: a held stop stops the program
  // before the prompt, and the wait for the key can be stopped as any read
  // of the terminal can.
  if (code < 0x9800 && platform::StandardInputIsConsole() && platform::StandardOutputIsConsole() &&
      !trapped_ && platform::PendingHeldSignal() == 0) {
    platform::LetHeldSignalsThrough(0);
    PromptForKey();
  }
  Finish(code);
}

uint16_t DeviceConditionError(uint16_t deviceCode, bool isDisk, uint16_t extendedError) {
  if (platform::IsSharingOrLockViolation(extendedError)) return kPermissionDenied;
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

platform::DeviceAction Ending::OnDeviceError(uint16_t deviceCode, bool isDisk) {
  uint16_t error = DeviceConditionError(deviceCode, isDisk, dos_->ExtendedErrorIfAvailable());
  if ((deviceCode & 0xFF) == platform::kDeviceWriteProtected && error == kPermissionDenied) {
    dos_->DiskReset();
  }
  FatalError(error);
}

}  // namespace runtime
