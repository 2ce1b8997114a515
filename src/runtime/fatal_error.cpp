#include "runtime/fatal_error.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_device.h"
#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/ending_for_tests.h"
#include "runtime/error_numbers.h"
#include "runtime/message_catalogue.h"

namespace runtime {

namespace {

// The module name a report shows; exactly 8 characters.
constexpr std::string_view kModuleName = "MIRADUNE";

// Device conditions of a printer, which the table of device errors names
// beside the disk's.
constexpr uint8_t kDeviceOutOfPaperCode = 9;
constexpr uint8_t kDeviceWriteFaultCode = 10;

std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

// Closes every channel still open, as far as it can: nothing is reported.
void Ending::CloseChannelsQuietly() {
  const std::vector<ChannelCloser*> closers = channelClosers_;
  for (ChannelCloser* closer : closers) closer->CloseAllChannelsQuietly();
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

namespace {

// `text` as one line of standard error can show it: a control byte (a
// newline or an escape in a DIRECTORY) is shown as \xHH.
std::string OneLine(const std::string& text) {
  std::string line;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      line.push_back(static_cast<char>(c));
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      line += "\\x";
      line.push_back(kDigits[c >> 4]);
      line.push_back(kDigits[c & 0xF]);
    }
  }
  return line;
}

}  // namespace

// "pagesort: FILE: WHAT (error N); OUTCOME" on standard error; a code
// without a number shows its text in place of "error N".
void Ending::WriteFailureLine(uint16_t code, const Failure& failure) {
  std::string line = "pagesort: ";
  std::vector<std::string> files;
  for (const std::string& file : failure.files) {
    if (!file.empty()) files.push_back(Shown(file));
  }
  if (!files.empty()) line += NameList(files) + ": ";
  // What failed: the words of the operation that failed, then the system's
  // own words for the cause when it gave them; either alone when there is
  // only one, and the error's own words when there is none.
  const std::string system = platform::SystemWords(failure.systemCode);
  if (failure.what.empty() && !system.empty()) {
    line += system;
  } else {
    line += failure.what.empty() ? std::string(PlainWords(code)) : failure.what;
    if (!system.empty()) line += ": " + system;
  }
  if (!failure.hint.empty()) line += " (" + failure.hint + ")";
  if ((code >> 8) == 0) line += " (error " + std::to_string(code) + ")";
  line += "; " + outcome_;
  platform::WriteErrorLine(OneLine(line));
}

namespace {

// The line for the signals held during the run: each one that came, in the
// order in which they came, what became of the files, and what the signals
// do now when that is not plain from the first.
std::string HeldSignalsLine(const platform::HeldSignals& held, const std::string& outcome) {
  std::string names;
  for (size_t i = 0; i < held.arrived.size(); ++i) {
    if (i > 0) names += i + 1 == held.arrived.size() ? " and " : ", ";
    names += platform::SignalName(held.arrived[i]);
  }
  std::string line = "pagesort: " + names +
                     (held.arrived.size() == 1 ? " arrived during the run and was held"
                                               : " arrived during the run and were held") +
                     " until it ended; " + outcome;
  if (held.endsBy != 0 && held.stopsBy != 0) {
    line += "; ending by " + platform::SignalName(held.endsBy) + " instead of stopping";
  } else if (held.stopsBy != 0) {
    line += held.stopIsDiscarded ? "; not stopping, since no job control could continue it"
                                 : "; stopping now until continued";
  }
  return line;
}

}  // namespace

// The run is over: the signals held during it have their line, and then
// their effect. A terminating one ends the program here, with the console
// put back; otherwise a stop stops it here, and it goes on when continued.
void Ending::ActOnHeldSignals() {
  const platform::HeldSignals held = platform::TakeHeldSignals();
  if (held.arrived.empty()) return;
  platform::WriteErrorLine(HeldSignalsLine(held, outcome_));
  if (held.endsBy != 0) platform::CloseConsole();
  std::fflush(nullptr);
  platform::LetHeldSignalsThrough(held);
}

void Ending::Finish(uint16_t code, int status) {
  // A signal held while the run changed the files acts now, after the
  // run's last output, as it would have when it came.
  if (!trapped_) ActOnHeldSignals();
  platform::CloseConsole();
  if (trapped_) throw ProgramEnded{status, code};
  std::fflush(nullptr);
  std::exit(status);
}

std::string Ending::Shown(std::string_view name) const {
  if (shownDirectory_.empty()) return std::string(name);
  if (name == ".") return shownDirectory_;
  std::string shown = shownDirectory_;
#ifdef _WIN32
  if (shown.back() != '\\' && shown.back() != '/') shown += '\\';
#else
  if (shown.back() != '/') shown += '/';
#endif
  return shown + std::string(name);
}

std::string NameList(const std::vector<std::string>& names) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
  }
  constexpr size_t kNamed = 5;
  const size_t named = once.size() > kNamed ? kNamed : once.size();
  std::string text;
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) text += i + 1 == once.size() ? " and " : ", ";
    text += once[i];
  }
  if (once.size() > named) text += " and " + std::to_string(once.size() - named) + " more";
  return text;
}

int ExitStatusFor(uint16_t code) {
  if (code == 0) return 0;
  if ((code >> 8) == 0x9A) return 255;
  if ((code >> 8) == 0) return code;
  return 1;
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
  EndWithStatus(0);
}

void Ending::EndWithStatus(int status) {
  // A channel that fails to close here is a failure of the run: it is
  // reported like any other.
  const std::vector<ChannelCloser*> closers = channelClosers_;
  for (ChannelCloser* closer : closers) closer->CloseAllChannels();
  outcome_ = filesOutcome_ != nullptr ? filesOutcome_->AtEnd() : std::string(kNothingChanged);
  Finish(0, status);
}

void Ending::OutputFailed(int systemError) {
  CloseChannelsQuietly();
  platform::WriteErrorLine(std::string("pagesort: cannot write to standard output: ") +
                           platform::SystemWords(systemError));
  platform::CloseConsole();
  if (trapped_) throw ProgramEnded{1, 0};
  std::fflush(nullptr);
  std::exit(1);
}

void Ending::FatalError(uint16_t code, CallSite where) {
  FatalError(code, Failure{}, where);
}

void Ending::FatalError(uint16_t code, const Failure& failure, CallSite where) {
  fatalErrorCode_ = code;

  // Put the page file set back before anything is shown; the files are
  // closed first. The run's outcome is asked once: a failure is reported
  // once, and what the putting back meets is not reported again.
  CloseChannelsQuietly();
  FilesOutcome* outcome = filesOutcome_;
  filesOutcome_ = nullptr;
  outcome_ = outcome != nullptr ? outcome->AfterFailure() : std::string(kNothingChanged);

  if ((code >> 8) == 0x9A) {
    console_.WriteReportText(*CatalogueText(kRunTimeErrorKey));
    console_.WriteReportText(ReportText(code));
    WriteFailureLine(code, failure);
    CloseChannelsQuietly();
    Finish(code, ExitStatusFor(code));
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
  WriteFailureLine(code, failure);

  CloseChannelsQuietly();
  // The report waits for a key on the console, after the run: the held
  // signals act first (a terminating one ends the program without the wait,
  // a stop stops it before the wait), and from then on a signal acts at
  // once, as before the run: the wait can be ended or stopped as any read
  // of the terminal can.
  if (code < 0x9800 && platform::StandardInputIsConsole() && platform::StandardOutputIsConsole() &&
      !trapped_) {
    ActOnHeldSignals();
    platform::ReleaseHeldSignals();
    PromptForKey();
  }
  Finish(code, ExitStatusFor(code));
}

uint16_t DeviceConditionError(uint8_t deviceCode, bool isDisk) {
  switch (deviceCode) {
    case platform::kDeviceWriteProtected:
      return kPermissionDenied;
    case platform::kDeviceUnknownUnit:
      return kDeviceUnavailable;
    case kDeviceOutOfPaperCode:
      return kOutOfPaper;
    case kDeviceWriteFaultCode:
      return kDeviceFault;
    case platform::kDeviceNotReady:
      return isDisk ? kDiskNotReady : kDeviceTimeout;
    case platform::kDeviceUnknownMedium:
      return isDisk ? kDiskMediaError : kDeviceIoError;
    default:
      return kDeviceIoError;
  }
}

}  // namespace runtime
