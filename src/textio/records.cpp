// Reading delimited record fields byte by byte from the selected channel,
// and the number item of a record.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/error_numbers.h"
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

void RawField::Start() {
  text_.clear();
  used_ = 0;
  allowance_ = kMaxTextLength;
}

void RawField::AddOpeningQuote() {
  ++allowance_;
  Add(kQuote);
}

bool RawField::Add(int byte) {
  if (text_.size() + used_ >= allowance_) return false;
  if (used_ == work_.size()) {
    text_.append(work_.data(), used_);
    used_ = 0;
  }
  work_[used_++] = static_cast<char>(byte);
  return true;
}

const std::string& RawField::Finish() {
  text_.append(work_.data(), used_);
  used_ = 0;
  return text_;
}

void Channels::AddToField(int byte, const runtime::CallSite& where) {
  if (!raw_.Add(byte)) {
    Fail(runtime::kOutOfStringSpace, current_ != nullptr ? ChannelName(*current_) : "", where);
  }
}

FileChannel& Channels::ReadChannel(const runtime::CallSite& where) {
  FileChannel* channel = current_;
  // Field reads come only from a file channel, as line reads do.
  if (channel == nullptr) Fail(runtime::kBadFileNameOrNumber, {}, where);
  return *channel;
}

// After a CR: an LF directly after it belongs to the same line end.
void Channels::FinishLineEnd(FileChannel& channel, const runtime::CallSite& where) {
  int byte = ReadByte(channel, where);
  if (byte != kLineFeed && byte != kEndOfData) UnreadByte(channel);
}

// After a closing quote, a blank that ended a number, or the end of the
// data: blanks up to the separator are skipped; any other byte begins the
// next field.
void Channels::FinishAfterValue(FileChannel& channel, const runtime::CallSite& where) {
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
const std::string& Channels::ScanField(FieldKind kind, const runtime::CallSite& where) {
  FileChannel& channel = ReadChannel(where);
  raw_.Start();

  int byte = ReadByte(channel, where);
  while (byte == kBlank) byte = ReadByte(channel, where);
  if (byte == kEndOfData) {
    Fail(runtime::kInputPastEndOfFile, ChannelName(channel), where, "input ends inside a record");
  }

  if (kind == FieldKind::kText && byte == kQuote) {
    raw_.AddOpeningQuote();
    for (;;) {
      byte = ReadByte(channel, where);
      if (byte == kEndOfData || byte == kQuote) break;
      if (byte != kNul) AddToField(byte, where);
    }
    if (byte == kQuote) FinishAfterValue(channel, where);
    return raw_.Finish();
  }

  for (;;) {
    switch (byte) {
      case kCarriageReturn:
        FinishLineEnd(channel, where);
        return raw_.Finish();
      case kLineFeed:
        // A line end of LF alone does not end the field: the LFs (and a CR
        // right after them) are passed over, a number keeps the LFs.
        while (byte == kLineFeed) {
          if (kind == FieldKind::kReal) AddToField(kLineFeed, where);
          byte = ReadByte(channel, where);
        }
        if (byte == kCarriageReturn) byte = ReadByte(channel, where);
        continue;
      case kComma:
        return raw_.Finish();
      case kEndOfData:
        return raw_.Finish();
      case kNul:
        break;
      case kBlank:
        if (kind == FieldKind::kReal) {
          FinishAfterValue(channel, where);
          return raw_.Finish();
        }
        AddToField(byte, where);
        break;
      default:
        AddToField(byte, where);
        break;
    }
    byte = ReadByte(channel, where);
  }
}

void Channels::ReadTextField(std::string& target, runtime::CallSite where) {
  std::string value = TextValue(ScanField(FieldKind::kText, where));
  target = std::move(value);
}

void Channels::ReadRealField(double& target, runtime::CallSite where) {
  uint16_t error = 0;
  double value = ParseReal(ScanField(FieldKind::kReal, where), error);
  if (error != 0) Fail(error, current_ != nullptr ? ChannelName(*current_) : "", where);
  target = value;
}

void Channels::EndRead() {
  EndSelection();
}

void Channels::PrintReal(double value, runtime::CallSite where) {
  std::string text = RealText(value);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  text.push_back(',');
  if (current_ == nullptr) {
    console_.PrintText(text, where);
    return;
  }
  PutBytes(*current_, text, where);
}

std::string RecordText(std::initializer_list<RecordField> fields, std::string_view last) {
  std::string record;
  for (const RecordField& field : fields) {
    if (const std::string_view* text = std::get_if<std::string_view>(&field)) {
      record += '"';
      record += *text;
      record += "\",";
    } else {
      std::string number = RealText(std::get<double>(field));
      if (!number.empty() && number.front() == ' ') number.erase(0, 1);
      record += number;
      record += ',';
    }
  }
  record += '"';
  record += last;
  record += "\"\r\n";
  return record;
}

void Channels::WriteRecord(int number, std::initializer_list<RecordField> fields,
                           std::string_view last, runtime::CallSite where) {
  SelectOutputChannel(number, where);
  if (current_ != nullptr) PutBytes(*current_, RecordText(fields, last), where);
  recordForm_ = false;
  EndSelection();
}

void Channels::ReadRecord(int number, std::initializer_list<FieldTarget> targets,
                          runtime::CallSite where) {
  SelectInputChannel(number, where);
  for (const FieldTarget& target : targets) {
    if (std::string* const* text = std::get_if<std::string*>(&target)) {
      ReadTextField(**text, where);
    } else {
      ReadRealField(*std::get<double*>(target), where);
    }
  }
  EndRead();
}

}  // namespace textio
