// The fatal error report and the ending of the program.
//
// Nothing in the program traps an error and carries on: a failed text file
// operation, a bad argument or an exhausted limit calls FatalError, which
// reports once in a fixed layout on standard output and ends the program.
// Every ending, normal or fatal, goes through the same steps: the run's
// rollback (when one is registered), every open file channel closed, the
// optional key prompt, the terminal put back, the exit status. A signal
// held during the run (platform::HoldSignals) then ends the program with a
// line on standard error that says what became of the files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtime/call_site.h"

namespace runtime {

// Codes outside the numbered errors (group 0, reported as group 10h).
inline constexpr uint16_t kStringSpaceCorrupt = 0x9000;
inline constexpr uint16_t kOutOfStackSpace = 0x9007;
inline constexpr uint16_t kRequiresDos210 = 0x9800;
inline constexpr uint16_t kRuntimeInitError = 0x9801;
inline constexpr uint16_t kStartupOutOfMemory = 0x9802;
inline constexpr uint16_t kMemoryArenaError = 0x9803;
inline constexpr uint16_t kFarHeapCorrupt = 0x9804;
inline constexpr uint16_t kFloatingPointNotLoaded = 0x9A02;

class Console;

// The steps of the ending that other subsystems own, each registered with
// the ending by the object that owns it.
//
// A channel closer closes every open file channel of its table exactly as
// CloseFile does. Every table registered runs at every ending.
class ChannelCloser {
 public:
  virtual void CloseAllChannels() = 0;

 protected:
  ~ChannelCloser() = default;
};
// The rollback puts the page file set back after a fatal error. It runs
// quietly, after the channels are closed and before the report is written,
// and answers what became of the files.
enum class RollbackOutcome : uint8_t {
  kNothingChanged,  // the run had changed nothing yet
  kPutBack,         // every file the run changed is back as it was
  kNotAllPutBack,   // some are not: its journal stays for the next run
};
class Rollback {
 public:
  virtual RollbackOutcome RollBack() = 0;

 protected:
  ~Rollback() = default;
};

// The ending of the program and what it reports. One is made with the
// console at start-up and handed to everything that can end the run. It is
// also the run's device-error handler, in force on the platform whenever no
// quiet file routine runs: it abandons the failing request by raising the
// numbered error that the device condition gives (70, 68, 27, 25, 24, 71, 72
// or 57).
class Ending final : public platform::DeviceErrorHandler {
 public:
  // The ending reports on `console`, and ends the program through it when
  // the console's redirected input runs out.
  Ending(platform::Platform& dos, Console& console);
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // Reports `code` and ends the program; never returns. A numbered error n
  // is passed as n. Codes of group 9Ah use the second layout.
  [[noreturn]] void FatalError(uint16_t code, CallSite where = CallSite::current());

  // The normal end: FatalErrorCode 0, exit status 0, no prompt.
  [[noreturn]] void NormalEnd();

  // The end of a program whose output is its whole result, when standard
  // output could not be written (errno `systemError`): a line on standard
  // error, exit status 1.
  [[noreturn]] void OutputFailed(int systemError);

  // The code being reported; 0 while none is and after a normal end.
  uint16_t FatalErrorCode() const { return fatalErrorCode_; }

  // The platform whose refusals a report tells of (its LastSystemError) and
  // whose disk a write-protected failure resets: the one the run works on.
  void UsePlatform(platform::Platform& dos) { dos_ = &dos; }

  // Registering a channel closer again changes nothing; registering
  // nullptr as the rollback removes it; an owner that goes withdraws its own
  // step (and leaves another's in force).
  void SetChannelCloser(ChannelCloser* closer);
  void SetRollback(Rollback* rollback) { rollback_ = rollback; }
  void Withdraw(const ChannelCloser* closer) { std::erase(channelClosers_, closer); }
  void Withdraw(const Rollback* rollback) {
    if (rollback_ == rollback) rollback_ = nullptr;
  }

  // The line on standard error that follows a fatal report, for people and
  // logs: "pagesort: FILE: WHAT (error N); OUTCOME". The operation that
  // fails notes the file it failed on and, where it knows better than the
  // error's own words, what failed; the run says what became of its files
  // while no rollback is in force ("nothing was changed" unless it says
  // otherwise).
  void NoteFailedFile(std::string_view file);
  void NoteFailure(std::string_view file, std::string_view what);
  void SetFilesOutcome(std::string_view outcome);
  // As SetFilesOutcome, and a rollback does not change it: for a run that
  // changes no file of the directory.
  void FixFilesOutcome(std::string_view outcome);
  // Words the line adds after what failed, while the run works on a file
  // whose failure they explain (a page whose lines end in LF alone); ""
  // for none.
  void SetFailureHint(std::string_view hint);

  // FatalDeviceErrorHandler: raises the error DeviceConditionError gives.
  platform::DeviceAction OnDeviceError(uint16_t deviceCode, bool isDisk) override;

  // For unit tests (ending_for_tests.h): while trapped, every ending runs
  // all its steps and then throws ProgramEnded instead of ending the process.
  void SetTrapped(bool trapped) { trapped_ = trapped; }

 private:
  void CloseChannelsQuietly();
  void PromptForKey();
  void WriteFailureLine(uint16_t code);
  void WriteHeldSignalLine(int signal);
  [[noreturn]] void Finish(uint16_t code);

  platform::Platform* dos_;
  Console& console_;
  uint16_t fatalErrorCode_ = 0;
  std::vector<ChannelCloser*> channelClosers_;
  Rollback* rollback_ = nullptr;
  // What the line on standard error says besides the error.
  std::string failedFile_;
  int systemError_ = 0;  // the errno behind the failure being reported, if any
  std::string failureWords_;
  std::string failureHint_;
  std::string filesOutcome_ = "nothing was changed";
  bool filesOutcomeFixed_ = false;
  bool trapped_ = false;
  // Set while a fatal error is being reported, so that a second failure met
  // while its channels are closed cannot start another report.
  bool reporting_ = false;
};

// The exit status of an ending: 0 for a normal end, n for a numbered error n
// (1 to 255), 255 for the second layout, 1 for every other code.
int ExitStatusFor(uint16_t code);

// The error number the run's device-error handler raises for a device
// condition; `extendedError` is what function 59h reports on systems of
// version 3 or later (0 on older ones).
uint16_t DeviceConditionError(uint16_t deviceCode, bool isDisk, uint16_t extendedError);

// The failure in plain words for error `code`, when nothing better is noted.
std::string_view PlainWords(uint16_t code);

}  // namespace runtime
