// The fatal error report and the ending of the program.
//
// Nothing in the program traps an error and carries on: a failed text file
// operation, a bad argument or an exhausted limit calls FatalError, which
// reports once in a fixed layout on standard output and ends the program.
// Every ending, normal or fatal, goes through the same steps: every open
// file channel closed, after a failure the run's files put back where they
// can be, the optional key prompt, the terminal put back, the exit status.
// The signals held during the run (platform::HoldSignals) then get a line
// on standard error that names them and says what became of the files; the
// first terminating one to come then ends the program, or else a held stop
// stops it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What failed, as the line on standard error after a fatal report tells
// it: "pagesort: FILES: WHAT: SYSTEM'S WORDS (HINT) (error N); OUTCOME".
struct Failure {
  // The files the request failed on, as the run names them ("." for the
  // directory); the line names each once, five at most.
  std::vector<std::string> files;
  std::string what;    // what failed, in words ("" for the error's own words)
  int systemCode = 0;  // the system's code for the cause, whose own words follow (0: none)
  std::string hint;    // what may explain it ("" for nothing)
};

// The steps of the ending that other subsystems own, each registered with
// the ending by the object that owns it.
//
// A channel closer closes every open file channel of its table. Every table
// registered is closed at every ending: exactly as CloseFile does at a
// normal end (where a failure is a failure of the run), and quietly after a
// fatal error (the buffered bytes are written as far as they can be, and
// nothing more is reported).
class ChannelCloser {
 public:
  virtual void CloseAllChannels() = 0;
  virtual void CloseAllChannelsQuietly() = 0;

 protected:
  ~ChannelCloser() = default;
};

// What the line says of the files when no run has changed any.
inline constexpr std::string_view kNothingChanged = "nothing was changed";

// What became of the run's files, asked when the program ends: the run's
// journal knows, from how far it has come.
class FilesOutcome {
 public:
  // After a fatal error, once the channels are closed: puts back quietly
  // what this run changed, where it can still be undone, and answers what
  // became of the files.
  virtual std::string AfterFailure() = 0;
  // At any other end (a held signal ends the program after it): what the
  // files are.
  virtual std::string AtEnd() = 0;

 protected:
  ~FilesOutcome() = default;
};

// The ending of the program and what it reports. One is made with the
// console at start-up and handed to everything that can end the run.
class Ending final {
 public:
  explicit Ending(Console& console) : console_(console) {}
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // Reports `code` and ends the program; never returns. A numbered error n
  // is passed as n. Codes of group 9Ah use the second layout. `failure` is
  // what the line on standard error tells of it.
  [[noreturn]] void FatalError(uint16_t code, CallSite where = CallSite::current());
  [[noreturn]] void FatalError(uint16_t code, const Failure& failure,
                               CallSite where = CallSite::current());

  // The normal end: FatalErrorCode 0, exit status 0, no prompt.
  [[noreturn]] void NormalEnd();
  // A normal end whose exit status tells a caller something (1 to 125).
  [[noreturn]] void EndWithStatus(int status);

  // The end of a program whose output is its whole result, when standard
  // output could not be written (errno `systemError`): a line on standard
  // error, exit status 1.
  [[noreturn]] void OutputFailed(int systemError);

  // The code being reported; 0 while none is and after a normal end.
  uint16_t FatalErrorCode() const { return fatalErrorCode_; }

  // Registering a channel closer again changes nothing; an owner that goes
  // withdraws its own step (and leaves another's in force). Without a files
  // outcome, the line says "nothing was changed".
  void SetChannelCloser(ChannelCloser* closer);
  void Withdraw(const ChannelCloser* closer) { std::erase(channelClosers_, closer); }
  void SetFilesOutcome(FilesOutcome* outcome) { filesOutcome_ = outcome; }
  void Withdraw(const FilesOutcome* outcome) {
    if (filesOutcome_ == outcome) filesOutcome_ = nullptr;
  }

  // The directory the program works in as the user named it ("" for the
  // current one): the line names every file as DIRECTORY/FILE, so that
  // what it says can be done from where the user stands.
  void SetShownDirectory(std::string directory) { shownDirectory_ = std::move(directory); }
  // `name` (a run name, or "." for the directory) as the line shows it.
  std::string Shown(std::string_view name) const;

  // For unit tests (ending_for_tests.h): while trapped, every ending runs
  // all its steps and then throws ProgramEnded instead of ending the process.
  void SetTrapped(bool trapped) { trapped_ = trapped; }

 private:
  void CloseChannelsQuietly();
  void PromptForKey();
  void WriteFailureLine(uint16_t code, const Failure& failure);
  void ActOnHeldSignals();
  [[noreturn]] void Finish(uint16_t code, int status);

  Console& console_;
  uint16_t fatalErrorCode_ = 0;
  std::vector<ChannelCloser*> channelClosers_;
  FilesOutcome* filesOutcome_ = nullptr;
  // What became of the files, as the ending found it.
  std::string outcome_;
  std::string shownDirectory_;
  bool trapped_ = false;
};

// The names for a line on standard error: "A", "A and B", "A, B and C",
// each once, five at most ("A, B, C, D, E and 3 more").
std::string NameList(const std::vector<std::string>& names);

// The exit status of an ending: 0 for a normal end, n for a numbered error n
// (1 to 255), 255 for the second layout, 1 for every other code.
int ExitStatusFor(uint16_t code);

// The error number a device condition of a failed request ends the run
// with (a disk unless `isDisk` is false).
uint16_t DeviceConditionError(uint8_t deviceCode, bool isDisk = true);

// The failure in plain words for error `code`, when nothing better is noted.
std::string_view PlainWords(uint16_t code);

}  // namespace runtime
