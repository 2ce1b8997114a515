// The numbered file channels and the exact bytes of lines on disk, and the
// delimited records read and written on them.
//
// A channel is one open file with a 512-byte buffer. Lines are written as
// their bytes followed by CR LF; on reading, a line ends at CR, CR LF, the
// end of the file or the end-of-data mark 1Ah. Every failure ends the run
// through the ending's FatalError with its error number and the file it
// failed on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "runtime/call_site.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"

namespace textio {

inline constexpr int ReadMode = 1;
inline constexpr int WriteMode = 2;

// The longest line or field a read can give; a longer one ends the run with
// 14 "Out of string space".
inline constexpr size_t kMaxTextLength = 32767;

struct FileChannel;

// The raw text of the field being scanned. Bytes are collected in a fixed
// work buffer and joined to the text only when the buffer is full or the
// field ends, so a long field costs one append per 255 bytes.
class RawField {
 public:
  void Start();
  // A quoted field keeps its opening quote in the raw text; the quote does
  // not count against the length limit of the value.
  void AddOpeningQuote();
  // False, with nothing added, when the field would grow past its limit.
  bool Add(int byte);
  const std::string& Finish();

 private:
  std::array<char, 255> work_{};
  size_t used_ = 0;
  std::string text_;
  size_t allowance_ = kMaxTextLength;
};

// The file channels of one program: the table of channels 1 to 255, the
// channel selected for the statement in progress and its record form. Made
// on the platform the files are on, with the console whose print operations
// a selected output channel takes over and the ending that every failure
// goes to; from its first open on it is the ending's channel closer.
// One field of a record to be written: a text (written quoted) or a number.
using RecordField = std::variant<std::string_view, double>;

// The bytes of one record: `fields` in order, each text in double quotes and
// each number as a record holds it, each followed by a comma, then the text
// `last` in double quotes and CR LF (what the record statements write).
std::string RecordText(std::initializer_list<RecordField> fields, std::string_view last);

class Channels final : public runtime::OutputRedirect, public runtime::ChannelCloser {
 public:
  // `version` is the DOS version whose extended errors decide between
  // "Permission denied" and "Path/File access error".
  Channels(platform::Platform& dos, runtime::Console& console, runtime::Ending& ending,
           platform::Version version = platform::kDosVersion);
  ~Channels();
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void OpenFile(std::string_view name, int number, int mode,
                runtime::CallSite where = runtime::CallSite::current());
  // Opens channel `number` for writing on `handle`, which CreateNewFile has
  // just answered for `name`: what OpenFile(name, number, WriteMode) does
  // with the file once created, without opening it again and with nothing
  // to cut (it is new and empty). The caller creates the file so that it
  // decides on a refused creation and on the journal of what it made. A
  // refusal here closes the handle and ends the run as OpenFile's do.
  void OpenCreatedFile(std::string_view name, int number, int handle,
                       runtime::CallSite where = runtime::CallSite::current());
  // Creates `name` as a new file (refused when a file of that name exists,
  // in any letter case) with `ownership`, and answers its handle for
  // OpenCreatedFile in `*handle`. A refused creation is the Result, and the
  // error number it would end the run with goes to `*errorNumber` (67 when
  // there is no room, 75 when access is denied, 53, or a device
  // condition's). Nothing is raised: the caller decides, and knows whether
  // the file is its own.
  platform::Result CreateNewFile(std::string_view name, const platform::Ownership& ownership,
                                 int* handle, uint16_t* errorNumber);
  void CloseFile(int number, runtime::CallSite where = runtime::CallSite::current());
  void SelectInputChannel(int number, runtime::CallSite where = runtime::CallSite::current());
  void SelectOutputChannel(int number, runtime::CallSite where = runtime::CallSite::current());
  void ReadLine(std::string& target, runtime::CallSite where = runtime::CallSite::current());
  // -1 when no byte is left to read on the channel, 0 otherwise.
  int16_t AtEndOfFile(int number, runtime::CallSite where = runtime::CallSite::current());

  // The line statements as plain steps on channel `number`: WriteLine
  // selects it for output and prints `text` and a line end (the console's
  // PrintLine while it is selected); ReadLineFrom selects it for input and
  // reads one line.
  void WriteLine(int number, std::string_view text,
                 runtime::CallSite where = runtime::CallSite::current());
  void ReadLineFrom(int number, std::string& target,
                    runtime::CallSite where = runtime::CallSite::current());

  // Writes what the channel holds and then the file's data through to the
  // device (a WriteMode channel), so a later step may rely on it being on
  // disk.
  void CommitFile(int number, runtime::CallSite where = runtime::CallSite::current());

  // The ending: closes every channel still open exactly as CloseFile does,
  // or, after a fatal error, as far as it can without a further report.
  void CloseAllChannels() override;
  void CloseAllChannelsQuietly() override;

  // The 21 (or `lines.size()`) lines of `bytes` as ReadLine reads them from
  // a file named `name` that holds them; a failure is reported on `name`.
  void ReadLinesOf(std::string_view name, std::string_view bytes, std::span<std::string> lines,
                   runtime::CallSite where = runtime::CallSite::current());

  // Words that a failure on the file `name` adds to the line on standard
  // error (what may explain it); "" for none.
  void SetFailureHint(std::string_view name, std::string_view hint);

  // Delimited records: fields of quoted texts and decimal numbers separated
  // by commas, read field by field and written record by record.
  //
  // Reading, after SelectInputChannel.
  void ReadTextField(std::string& target, runtime::CallSite where = runtime::CallSite::current());
  void ReadRealField(double& target, runtime::CallSite where = runtime::CallSite::current());
  void EndRead();
  // Writing, after SelectOutputChannel: BeginRecord turns record form on for
  // the output statement; the console's PrintText and PrintLine then write
  // quoted text fields, PrintReal a number field.
  void BeginRecord() { recordForm_ = true; }
  void PrintReal(double value, runtime::CallSite where = runtime::CallSite::current());
  // Whether the output statement in progress writes record fields.
  bool RecordForm() const { return recordForm_; }

  // The record statements as plain steps on channel `number`. WriteRecord
  // selects it for output and writes one record: `fields` in order, each
  // text quoted and each number as a record holds it, each with a comma
  // after it, then the text `last` quoted and a line end. ReadRecord selects
  // it for input, reads one field into each target in order (a text into a
  // string, a number into a double) and ends the statement.
  using FieldTarget = std::variant<std::string*, double*>;
  void WriteRecord(int number, std::initializer_list<RecordField> fields, std::string_view last,
                   runtime::CallSite where = runtime::CallSite::current());
  void ReadRecord(int number, std::initializer_list<FieldTarget> targets,
                  runtime::CallSite where = runtime::CallSite::current());

  // The print operations while an output channel is selected.
  void PrintText(std::string_view text, const runtime::CallSite& where) override;
  void PrintLine(std::string_view text, const runtime::CallSite& where) override;

 private:
  static constexpr int kHighestNumber = 255;
  enum class FieldKind { kText, kReal };
  // Where a line is read from: an open channel, or bytes in memory.
  struct ByteSource;

  FileChannel* FindChannel(int number);
  FileChannel& ChannelInMode(int number, int mode, uint16_t wrongMode,
                             const runtime::CallSite& where);
  void EndSelection();
  std::unique_ptr<FileChannel> ReleaseChannel(int number);
  // Ends the run with `code`, the failure told on the file `name` (the
  // system's words for `result`'s code, when it failed).
  [[noreturn]] void Fail(uint16_t code, std::string_view name, const runtime::CallSite& where,
                         std::string_view what = {}, int systemCode = 0);
  [[noreturn]] void Fail(uint16_t code, const platform::Result& result, std::string_view name,
                         const runtime::CallSite& where);
  // The number a refused read, write, flush or close ends the run with.
  uint16_t RefusalError(const platform::Result& result) const;
  std::string ResolveName(std::string_view name, const runtime::CallSite& where,
                          bool needed = true);
  bool AnyChannelOpen() const;
  void RefuseIfOpen(const std::string& fullName, const runtime::CallSite& where);
  void AddChannel(std::string_view name, std::string fullName, int number, int mode, int handle,
                  bool truncatePending, const runtime::CallSite& where);
  int OpenHandle(const std::string& name, int mode, const runtime::CallSite& where);
  // Writes out what a WriteMode channel holds, the pending cut first; the
  // failed request, if any (a short write fails with kNoRoom).
  platform::Result WriteOut(FileChannel& channel, bool* shortWrite);
  void FlushChannel(FileChannel& channel, const runtime::CallSite& where);
  void CloseReleased(std::unique_ptr<FileChannel> owned, const runtime::CallSite& where);
  FileChannel& InputChannel(const runtime::CallSite& where);
  static constexpr int kEndOfData = -1;
  int ReadByte(FileChannel& channel, runtime::CallSite where);  // a byte 0..255 or kEndOfData
  void UnreadByte(FileChannel& channel);
  // One line by the rules of ReadLine, from `source`.
  std::string ScanLine(ByteSource& source, std::string_view name, const runtime::CallSite& where);
  void PutBytes(FileChannel& channel, std::string_view bytes, runtime::CallSite where);
  void PutItem(std::string_view text, bool endLine, const runtime::CallSite& where);
  static std::string_view ChannelName(const FileChannel& channel);  // as given to OpenFile

  // The records' field scanner.
  FileChannel& ReadChannel(const runtime::CallSite& where);
  void FinishLineEnd(FileChannel& channel, const runtime::CallSite& where);
  void FinishAfterValue(FileChannel& channel, const runtime::CallSite& where);
  void AddToField(int byte, const runtime::CallSite& where);
  const std::string& ScanField(FieldKind kind, const runtime::CallSite& where);

  platform::Platform& dos_;
  runtime::Console& console_;
  runtime::Ending& ending_;
  platform::Version version_;
  std::map<std::string, std::string, std::less<>> hints_;
  std::array<std::unique_ptr<FileChannel>, kHighestNumber + 1> channels_;
  FileChannel* current_ = nullptr;  // nullptr: keyboard and screen
  // The record form flag of the output statement in progress: a statement
  // starts with it off and the line end of a record turns it off again.
  bool recordForm_ = false;
  RawField raw_;
};

}  // namespace textio
