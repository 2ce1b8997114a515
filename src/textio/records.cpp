// Reading delimited record fields byte by byte from the selected channel,
// and the number item of a record.
#include "textio/records.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "textio/line_files.h"
#include "textio/real_text.h"

namespace textio {

namespace {

constexpr int kBlank = 0x20;
constexpr int kLineFeed = 0x0A;
constexpr int kCarriageReturn = 0x0D;
constexpr int kNul = 0x00;
constexpr int kComma = 0x2C;
constexpr int kQuote = 0x22;

enum class FieldKind { kText, kReal };

// The raw text of the field being scanned. Bytes are collected in a fixed
// work buffer and joined to the text only when the buffer is full or the
// field ends, so a long field costs one append per 255 bytes.
class RawField {
 public:
  void Start(runtime::CallSite where) {
    text_.clear();
    used_ = 0;
    allowance_ = kMaxTextLength;
    where_ = where;
  }

  // A quoted field keeps its opening quote in the raw text; the quote does
  // not count against the length limit of the value.
  void AddOpeningQuote() {
    ++allowance_;
    Add(kQuote);
  }

  void Add(int byte) {
    if (text_.size() + used_ >= allowance_) runtime::FatalError(runtime::kOutOfStringSpace, where_);
    if (used_ == work_.size()) {
      text_.append(work_.data(), used_);
      used_ = 0;
    }
    work_[used_++] = static_cast<char>(byte);
  }

  const std::string& Finish() {
    text_.append(work_.data(), used_);
    used_ = 0;
    return text_;
  }

 private:
  std::array<char, 255> work_{};
  size_t used_ = 0;
  std::string text_;
  size_t allowance_ = kMaxTextLength;
  runtime::CallSite where_;
};

RawField gRaw;

FileChannel& ReadChannel(runtime::CallSite where) {
  FileChannel* channel = CurrentChannel();
  // Field reads come only from a file channel, as line reads do.
  if (channel == nullptr) runtime::FatalError(runtime::kBadFileNameOrNumber, where);
  return *channel;
}

// After a CR: an LF directly after it belongs to the same line end.
void FinishLineEnd(FileChannel& channel, runtime::CallSite where) {
  int byte = ReadByte(channel, where);
  if (byte != kLineFeed && byte != kEndOfData) UnreadByte(channel);
}

// After a closing quote, a blank that ended a number, or the end of the
// data: blanks up to the separator are skipped; any other byte begins the
// next field.
void FinishAfterValue(FileChannel& channel, runtime::CallSite where) {
  int byte = ReadByte(channel, where);
  while (byte == kBlank) byte = ReadByte(channel, where);
  if (byte == kComma || byte == kEndOfData) return;
  if (byte == kCarriageReturn) {
    FinishLineEnd(channel, where);
    return;
  }
  UnreadByte(channel);
}

// Scans one field from the selected channel and answers its raw text.
const std::string& ScanField(FieldKind kind, runtime::CallSite where) {
  FileChannel& channel = ReadChannel(where);
  gRaw.Start(where);

  int byte = ReadByte(channel, where);
  while (byte == kBlank) byte = ReadByte(channel, where);
  if (byte == kEndOfData) {
    runtime::NoteFailure(ChannelName(channel), "input ends inside a record");
    runtime::FatalError(runtime::kInputPastEndOfFile, where);
  }

  if (kind == FieldKind::kText && byte == kQuote) {
    gRaw.AddOpeningQuote();
    for (;;) {
      byte = ReadByte(channel, where);
      if (byte == kEndOfData || byte == kQuote) break;
      if (byte != kNul) gRaw.Add(byte);
    }
    if (byte == kQuote) FinishAfterValue(channel, where);
    return gRaw.Finish();
  }

  for (;;) {
    switch (byte) {
      case kCarriageReturn:
        FinishLineEnd(channel, where);
        return gRaw.Finish();
      case kLineFeed:
        // A line end of LF alone does not end the field: the LFs (and a CR
        // right after them) are passed over, a number keeps the LFs.
        while (byte == kLineFeed) {
          if (kind == FieldKind::kReal) gRaw.Add(kLineFeed);
          byte = ReadByte(channel, where);
        }
        if (byte == kCarriageReturn) byte = ReadByte(channel, where);
        continue;
      case kComma:
        return gRaw.Finish();
      case kEndOfData:
        return gRaw.Finish();
      case kNul:
        break;
      case kBlank:
        if (kind == FieldKind::kReal) {
          FinishAfterValue(channel, where);
          return gRaw.Finish();
        }
        gRaw.Add(byte);
        break;
      default:
        gRaw.Add(byte);
        break;
    }
    byte = ReadByte(channel, where);
  }
}

// The value of a text field: a quoted field gives the bytes between its
// quotes, an unquoted one its bytes without surrounding blanks.
std::string TextValue(std::string_view raw) {
  size_t start = 0;
  while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t' || raw[start] == '\n')) {
    ++start;
  }
  if (start < raw.size() && raw[start] == '"') {
    std::string_view quoted = raw.substr(start + 1);
    return std::string(quoted.substr(0, quoted.find('"')));
  }
  size_t end = raw.size();
  while (end > start && raw[end - 1] == ' ') --end;
  return std::string(raw.substr(start, end - start));
}

}  // namespace

void ReadTextField(std::string& target, runtime::CallSite where) {
  std::string value = TextValue(ScanField(FieldKind::kText, where));
  target = std::move(value);
}

void ReadRealField(double& target, runtime::CallSite where) {
  double value = ParseReal(ScanField(FieldKind::kReal, where), where);
  target = value;
}

void EndRead() {
  ClearCurrentChannel();
}

void PrintReal(double value, runtime::CallSite where) {
  std::string text = RealText(value);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  text.push_back(',');
  FileChannel* channel = CurrentChannel();
  if (channel == nullptr) {
    runtime::PrintText(text, where);
    return;
  }
  PutBytes(*channel, text, where);
}

}  // namespace textio
