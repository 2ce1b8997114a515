#include "textio/line_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"

namespace textio {

namespace {
constexpr uint16_t kBufferSize = 512;
}  // namespace

struct FileChannel {
  int channelNumber = 0;
  int mode = ReadMode;
  int handle = -1;
  bool moreData = true;          // cleared for good once the end of the data is met
  bool truncatePending = false;  // the first flush cuts the file to length 0
  uint16_t fillCount = 0;        // read side: valid bytes in the buffer
  uint16_t bufferPos = 0;        // read side: next byte; write side: bytes held
  std::string name;              // as given to OpenFile
  std::string fullName;          // resolved and upper-cased, for the same-file test;
                                 // "" until a same-file test needs it
  uint8_t buffer[kBufferSize];
};

namespace {

using runtime::CallSite;

constexpr size_t kLongestFullName = 129;

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kEndOfDataMark = 0x1A;

bool IsForbiddenNameByte(unsigned char byte) {
  if (byte < 0x20) return true;
  static constexpr std::string_view kForbidden = "\"+,:;<=>[]|*?";
  return kForbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Closes a handle whose channel is being given up after a failure: a second
// failure here must not replace the first one, so its answer is not asked.
void CloseHandleQuietly(platform::Platform& dos, int handle) {
  (void)dos.Close(handle);
}

// Closes `handle` quietly when the scope is left (a failure reported in the
// middle of a statement, under the test trap, unwinds through it) unless
// disarmed.
struct HandleGuard {
  platform::Platform& dos;
  int handle;
  bool armed = true;
  ~HandleGuard() {
    if (armed) CloseHandleQuietly(dos, handle);
  }
};

}  // namespace

// Where ScanLine reads: ReadByte and UnreadByte of an open channel, or the
// same steps over bytes in memory (up to an end-of-data mark).
struct Channels::ByteSource {
  FileChannel* channel = nullptr;
  std::string_view bytes;
  size_t at = 0;
};

Channels::Channels(platform::Platform& dos, runtime::Console& console, runtime::Ending& ending,
                   platform::Version version)
    : dos_(dos), console_(console), ending_(ending), version_(version) {}

// A channel table that goes before the program ends (a test's) leaves the
// ending: its files are closed and what they held is given up.
Channels::~Channels() {
  ending_.Withdraw(this);
  if (current_ != nullptr) console_.SetOutputRedirect(nullptr);
  for (std::unique_ptr<FileChannel>& open : channels_) {
    if (open != nullptr) CloseHandleQuietly(dos_, open->handle);
  }
}

void Channels::Fail(uint16_t code, std::string_view name, const CallSite& where,
                    std::string_view what, int systemCode) {
  runtime::Failure failure{{std::string(name)}, std::string(what), systemCode, {}};
  if (auto hint = hints_.find(name); hint != hints_.end()) failure.hint = hint->second;
  ending_.FatalError(code, failure, where);
}

void Channels::Fail(uint16_t code, const platform::Result& result, std::string_view name,
                    const CallSite& where) {
  // A file that is not the one expected at its name has no system's words.
  if (result.cause == platform::Cause::kChanged) {
    Fail(code, name, where, "replaced by another file while pagesort was reading it");
  }
  Fail(code, name, where, {}, result.code);
}

void Channels::SetFailureHint(std::string_view name, std::string_view hint) {
  if (hint.empty()) {
    if (auto found = hints_.find(name); found != hints_.end()) hints_.erase(found);
    return;
  }
  hints_[std::string(name)] = hint;
}

FileChannel* Channels::FindChannel(int number) {
  if (number < 1 || number > kHighestNumber) return nullptr;
  return channels_[number].get();
}

// The open channel `number` for a statement that needs `mode`: 52 when no
// channel of that number is open, `wrongMode` when it is open in the other
// mode.
FileChannel& Channels::ChannelInMode(int number, int mode, uint16_t wrongMode,
                                     const CallSite& where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) Fail(runtime::kBadFileNameOrNumber, {}, where);
  if (channel->mode != mode) Fail(wrongMode, channel->name, where);
  return *channel;
}

void Channels::EndSelection() {
  current_ = nullptr;
  console_.SetOutputRedirect(nullptr);
}

// Takes the channel out of the table; the caller owns it from here on.
std::unique_ptr<FileChannel> Channels::ReleaseChannel(int number) {
  std::unique_ptr<FileChannel> owned = std::move(channels_[number]);
  if (current_ == owned.get()) EndSelection();
  return owned;
}

// A refused request on an open file: a device condition has its own number;
// a file that another process holds, or a lock on it, is 70 where the
// extended error tells of it; anything else is 75.
uint16_t Channels::RefusalError(const platform::Result& result) const {
  const platform::DosAnswer answer = platform::DosAnswerOf(result);
  if (answer.device) return runtime::DeviceConditionError(answer.deviceCode);
  return answer.SharingOrLock(version_) ? runtime::kPermissionDenied
                                        : runtime::kPathFileAccessError;
}

// The resolved name of `name`: drive, colon, the current directory of that
// drive unless the name starts at the root, the rest of the name; upper case.
//
// The bytes and the length are judged on the name as given. The length is
// counted as if the current directory were the root ("C:\" and the rest), so
// that a deep working directory on the host never makes a short name too long.
//
// The resolved name serves only the same-file test, so without `needed` the
// current directory is not asked for (the name is judged all the same) and
// the answer is "". A drive named is always asked for: the request is
// refused on a drive that is not there.
std::string Channels::ResolveName(std::string_view name, const CallSite& where, bool needed) {
  char drive = 0;
  std::string_view rest = name;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
    drive = name[0];
    rest = name.substr(2);
  }
  const bool fromRoot = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  size_t countedLength = 2 + rest.size();
  if (!fromRoot) countedLength += 1;  // the backslash after the directory
  needed = needed || drive != 0;

  std::string fullName;
  if (needed) {
    std::string directory;
    if (!dos_.CurrentDirectory(drive, &directory).ok()) {
      Fail(runtime::kDeviceUnavailable, name, where);
    }
    if (fromRoot) {
      fullName = directory.substr(0, 2);
    } else {
      fullName = directory;
      if (fullName.empty() || fullName.back() != '\\') fullName += '\\';
    }
    fullName += rest;
  }

  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return IsForbiddenNameByte(static_cast<unsigned char>(c)); })) {
    Fail(runtime::kBadFileName, name, where);
  }
  if (countedLength > kLongestFullName) Fail(runtime::kBadFileName, name, where);
  return needed ? runtime::UpperCase(fullName) : std::string();
}

bool Channels::AnyChannelOpen() const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [](const std::unique_ptr<FileChannel>& open) { return open != nullptr; });
}

// Writing may not share a file: 55 when `fullName` is open on any channel.
// The open channels' resolved names are made here when first needed; the
// program never changes its current directory while channels are open.
void Channels::RefuseIfOpen(const std::string& fullName, const CallSite& where) {
  for (const std::unique_ptr<FileChannel>& open : channels_) {
    if (open == nullptr) continue;
    if (open->fullName.empty()) open->fullName = ResolveName(open->name, where);
    if (open->fullName == fullName) Fail(runtime::kFileAlreadyOpen, open->name, where);
  }
}

// Puts a channel on `handle` into the table under `number`.
void Channels::AddChannel(std::string_view name, std::string fullName, int number, int mode,
                          int handle, bool truncatePending, const CallSite& where) {
  std::unique_ptr<FileChannel> channel(new (std::nothrow) FileChannel);
  if (channel == nullptr) {
    CloseHandleQuietly(dos_, handle);
    Fail(runtime::kOutOfMemory, name, where);
  }
  channel->channelNumber = number;
  channel->mode = mode;
  channel->handle = handle;
  channel->moreData = true;
  channel->truncatePending = truncatePending;
  channel->name = name;
  channel->fullName = std::move(fullName);
  channels_[number] = std::move(channel);
  EndSelection();
}

// Opens the existing file (or, for writing, a new one) and answers its
// handle; a refusal ends the run with the number its DOS answer decides.
int Channels::OpenHandle(const std::string& name, int mode, const CallSite& where) {
  platform::Platform& dos = dos_;
  int handle = -1;
  auto refused = [&](const platform::Result& result, uint16_t otherwise) {
    const platform::DosAnswer answer = platform::DosAnswerOf(result);
    if (answer.device) Fail(runtime::DeviceConditionError(answer.deviceCode), result, name, where);
    if (answer.error == platform::kPathNotFound) Fail(runtime::kPathNotFound, result, name, where);
    if (answer.error == platform::kAccessDenied) Fail(RefusalError(result), result, name, where);
    Fail(otherwise, result, name, where);
  };
  if (mode == ReadMode) {
    platform::Result opened = dos.Open(name.c_str(), platform::OpenMode::kRead, &handle);
    if (opened.ok()) return handle;
    refused(opened, runtime::kFileNotFound);
  }

  platform::Result opened = dos.Open(name.c_str(), platform::OpenMode::kWrite, &handle);
  if (opened.ok()) return handle;
  if (opened.cause != platform::Cause::kNotFound) refused(opened, runtime::kTooManyFiles);

  // A missing file is created empty, then opened like an existing one.
  uint16_t errorNumber = 0;
  platform::Result created =
      CreateNewFile(name, platform::Ownership{false, 0, 0, 0666}, &handle, &errorNumber);
  if (!created.ok()) Fail(errorNumber, created, name, where);
  CloseHandleQuietly(dos, handle);

  opened = dos.Open(name.c_str(), platform::OpenMode::kWrite, &handle);
  if (opened.ok()) return handle;
  const platform::DosAnswer answer = platform::DosAnswerOf(opened);
  if (answer.device) Fail(runtime::DeviceConditionError(answer.deviceCode), opened, name, where);
  if (answer.error == platform::kAccessDenied) Fail(RefusalError(opened), opened, name, where);
  if (answer.error == platform::kFileNotFound) Fail(runtime::kFileNotFound, opened, name, where);
  Fail(runtime::kTooManyFiles, opened, name, where);
}

platform::Result Channels::WriteOut(FileChannel& channel, bool* shortWrite) {
  *shortWrite = false;
  platform::Platform& dos = dos_;
  if (channel.truncatePending) {
    channel.truncatePending = false;
    // Nothing has been written yet, so the position is the start of the
    // file: the cut leaves it empty.
    platform::Result cut = dos.Truncate(channel.handle);
    if (!cut.ok()) return cut;
  }
  if (channel.bufferPos > 0) {
    uint32_t count = channel.bufferPos;
    // The held bytes are given up from here on: should the write fail, the
    // ending that follows does not try them a second time.
    channel.bufferPos = 0;
    uint32_t written = 0;
    platform::Result result = dos.Write(channel.handle, channel.buffer, count, &written);
    if (!result.ok() && result.cause != platform::Cause::kNoRoom) return result;
    if (written < count) {
      *shortWrite = true;
      return result.ok() ? platform::Result::Failed(platform::Verb::kWrite,
                                                    platform::Cause::kNoRoom, 0, channel.name)
                         : result;
    }
  }
  return platform::Result::Ok(platform::Verb::kWrite, channel.name);
}

void Channels::FlushChannel(FileChannel& channel, const CallSite& where) {
  bool shortWrite = false;
  platform::Result result = WriteOut(channel, &shortWrite);
  if (result.ok()) return;
  if (shortWrite) {
    // The channel is closed and released before the failure is reported.
    std::unique_ptr<FileChannel> owned = ReleaseChannel(channel.channelNumber);
    CloseHandleQuietly(dos_, owned->handle);
    Fail(runtime::kDiskFull, result, owned->name, where);
  }
  Fail(RefusalError(result), result, channel.name, where);
}

// Flushes and closes a channel already taken out of the table. A failure
// reported in the middle of a request unwinds past this frame (under the
// test trap) and still closes the handle.
void Channels::CloseReleased(std::unique_ptr<FileChannel> owned, const CallSite& where) {
  HandleGuard guard{dos_, owned->handle};
  bool shortWrite = false;
  platform::Result result = owned->mode == WriteMode
                                ? WriteOut(*owned, &shortWrite)
                                : platform::Result::Ok(platform::Verb::kClose, owned->name);
  guard.armed = false;
  if (!result.ok()) {
    CloseHandleQuietly(dos_, owned->handle);
  } else {
    result = dos_.Close(owned->handle);
  }
  if (result.ok()) return;
  const std::string name = owned->name;
  owned.reset();
  Fail(shortWrite ? runtime::kDiskFull : RefusalError(result), result, name, where);
}

// The channel a read statement reads from.
FileChannel& Channels::InputChannel(const CallSite& where) {
  if (current_ == nullptr) Fail(runtime::kBadFileNameOrNumber, {}, where);
  if (current_->mode != ReadMode) Fail(runtime::kInputPastEndOfFile, current_->name, where);
  return *current_;
}

// One output item on the selected channel: its text, in double quotes in
// record form, then the comma that separates it from the next field or the
// line end of the last.
void Channels::PutItem(std::string_view text, bool endLine, const CallSite& where) {
  if (current_ == nullptr) return;
  FileChannel& channel = *current_;
  if (recordForm_) {
    PutBytes(channel, "\"", where);
    PutBytes(channel, text, where);
    PutBytes(channel, endLine ? "\"\r\n" : "\",", where);
  } else {
    PutBytes(channel, text, where);
    if (endLine) PutBytes(channel, "\r\n", where);
  }
}

void Channels::PrintText(std::string_view text, const CallSite& where) {
  PutItem(text, /*endLine=*/false, where);
}

void Channels::PrintLine(std::string_view text, const CallSite& where) {
  PutItem(text, /*endLine=*/true, where);
  recordForm_ = false;
  EndSelection();
}

void Channels::OpenFile(std::string_view name, int number, int mode, CallSite where) {
  ending_.SetChannelCloser(this);

  if (name.empty()) Fail(runtime::kBadFileNameOrNumber, name, where);
  const bool sameFileTest = mode == WriteMode && AnyChannelOpen();
  std::string fullName = ResolveName(name, where, sameFileTest);
  if (number < 1 || number > kHighestNumber) Fail(runtime::kBadFileNameOrNumber, name, where);
  if (mode != ReadMode && mode != WriteMode) Fail(runtime::kBadFileMode, name, where);
  if (channels_[number] != nullptr) Fail(runtime::kFileAlreadyOpen, name, where);
  if (sameFileTest) RefuseIfOpen(fullName, where);

  int handle = OpenHandle(std::string(name), mode, where);
  AddChannel(name, std::move(fullName), number, mode, handle, mode == WriteMode, where);
}

void Channels::OpenCreatedFile(std::string_view name, int number, int handle, CallSite where) {
  ending_.SetChannelCloser(this);

  // As OpenFile(name, number, WriteMode) on the new file, with the handle
  // given up before any of its refusals.
  HandleGuard guard{dos_, handle};
  if (name.empty()) Fail(runtime::kBadFileNameOrNumber, name, where);
  // A file that was just created as a new one is open on no other channel:
  // the name is judged, but there is no same-file test to make.
  std::string fullName = ResolveName(name, where, /*needed=*/false);
  if (number < 1 || number > kHighestNumber) Fail(runtime::kBadFileNameOrNumber, name, where);
  if (channels_[number] != nullptr) Fail(runtime::kFileAlreadyOpen, name, where);
  guard.armed = false;
  // New and empty: nothing to cut at the first flush.
  AddChannel(name, std::move(fullName), number, WriteMode, handle, false, where);
}

platform::Result Channels::CreateNewFile(std::string_view name,
                                         const platform::Ownership& ownership, int* handle,
                                         uint16_t* errorNumber) {
  *handle = -1;
  *errorNumber = 0;
  const std::string dosName(name);
  platform::Result created = dos_.Create(dosName.c_str(), ownership, handle);
  if (created.ok()) return created;
  // A refused creation: 67 when there is no room (or no extended error to
  // tell more), 75 when access is denied, 53 for a missing file.
  const platform::DosAnswer answer = platform::DosAnswerOf(created);
  if (answer.device) {
    *errorNumber = runtime::DeviceConditionError(answer.deviceCode);
  } else if (answer.error == platform::kAccessDenied) {
    const uint16_t extended = answer.ExtendedOn(version_);
    *errorNumber = extended == 0 || extended == platform::kExtendedNoDirectoryEntry
                       ? runtime::kTooManyFiles
                       : runtime::kPathFileAccessError;
  } else if (answer.error == platform::kFileNotFound) {
    *errorNumber = runtime::kFileNotFound;
  } else {
    *errorNumber = runtime::kTooManyFiles;
  }
  return created;
}

void Channels::CloseFile(int number, CallSite where) {
  if (FindChannel(number) == nullptr) return;
  EndSelection();
  CloseReleased(ReleaseChannel(number), where);
}

void Channels::CloseAllChannels() {
  for (int number = 1; number <= kHighestNumber; ++number) {
    if (channels_[number] != nullptr) CloseFile(number);
  }
  recordForm_ = false;
  EndSelection();
}

void Channels::CloseAllChannelsQuietly() {
  EndSelection();
  recordForm_ = false;
  for (int number = 1; number <= kHighestNumber; ++number) {
    std::unique_ptr<FileChannel> owned = ReleaseChannel(number);
    if (owned == nullptr) continue;
    // What the channel holds is written as far as it can be.
    bool shortWrite = false;
    if (owned->mode == WriteMode) (void)WriteOut(*owned, &shortWrite);
    CloseHandleQuietly(dos_, owned->handle);
  }
}

void Channels::CommitFile(int number, CallSite where) {
  FileChannel* channel = &ChannelInMode(number, WriteMode, runtime::kBadFileMode, where);
  FlushChannel(*channel, where);
  platform::Result flushed = dos_.Flush(channel->handle);
  if (!flushed.ok()) Fail(RefusalError(flushed), flushed, channel->name, where);
}

void Channels::SelectInputChannel(int number, CallSite where) {
  FileChannel* channel = &ChannelInMode(number, ReadMode, runtime::kInputPastEndOfFile, where);
  console_.SetOutputRedirect(nullptr);
  current_ = channel;
}

void Channels::SelectOutputChannel(int number, CallSite where) {
  FileChannel* channel = &ChannelInMode(number, WriteMode, runtime::kBadFileMode, where);
  current_ = channel;
  recordForm_ = false;
  console_.SetOutputRedirect(this);
}

int Channels::ReadByte(FileChannel& channel, CallSite where) {
  if (!channel.moreData) return kEndOfData;
  if (channel.bufferPos >= channel.fillCount) {
    uint32_t delivered = 0;
    platform::Result result = dos_.Read(channel.handle, channel.buffer, kBufferSize, &delivered);
    if (!result.ok()) Fail(RefusalError(result), result, channel.name, where);
    if (delivered == 0) {
      channel.moreData = false;
      return kEndOfData;
    }
    channel.fillCount = static_cast<uint16_t>(std::min<uint32_t>(delivered, kBufferSize));
    channel.bufferPos = 0;
  }
  uint8_t byte = channel.buffer[channel.bufferPos];
  if (byte == kEndOfDataMark) {
    // The mark stays in the buffer: nothing at or after it is handed out.
    channel.moreData = false;
    return kEndOfData;
  }
  ++channel.bufferPos;
  return byte;
}

std::string_view Channels::ChannelName(const FileChannel& channel) {
  return channel.name;
}

void Channels::UnreadByte(FileChannel& channel) {
  if (channel.bufferPos > 0) --channel.bufferPos;
}

std::string Channels::ScanLine(ByteSource& source, std::string_view name, const CallSite& where) {
  auto next = [&]() -> int {
    if (source.channel != nullptr) return ReadByte(*source.channel, where);
    if (source.at >= source.bytes.size()) return kEndOfData;
    uint8_t byte = static_cast<uint8_t>(source.bytes[source.at]);
    if (byte == kEndOfDataMark) return kEndOfData;
    ++source.at;
    return byte;
  };
  auto unread = [&] {
    if (source.channel != nullptr) {
      UnreadByte(*source.channel);
    } else if (source.at > 0) {
      --source.at;
    }
  };

  int byte = next();
  if (byte == kEndOfData) Fail(runtime::kInputPastEndOfFile, name, where);

  std::string line;
  auto store = [&](int value) {
    if (line.size() == kMaxTextLength) Fail(runtime::kOutOfStringSpace, name, where);
    line.push_back(static_cast<char>(value));
  };
  while (byte != kEndOfData) {
    if (byte == kCR) {
      int following = next();
      if (following != kLF && following != kEndOfData) unread();
      break;
    }
    if (byte == kLF) {
      // A lone LF does not end the line; nor does a CR right after LFs.
      store(kLF);
      byte = next();
      while (byte == kLF) {
        store(kLF);
        byte = next();
      }
      if (byte == kCR) {
        store(kCR);
        byte = next();
      }
      continue;
    }
    if (byte != 0) store(byte);
    byte = next();
  }
  return line;
}

void Channels::ReadLine(std::string& target, CallSite where) {
  FileChannel& channel = InputChannel(where);
  ByteSource source{&channel, {}, 0};
  target = ScanLine(source, channel.name, where);
  EndSelection();
}

void Channels::ReadLinesOf(std::string_view name, std::string_view bytes,
                           std::span<std::string> lines, CallSite where) {
  ByteSource source{nullptr, bytes, 0};
  for (std::string& line : lines) line = ScanLine(source, name, where);
}

void Channels::WriteLine(int number, std::string_view text, CallSite where) {
  SelectOutputChannel(number, where);
  PrintLine(text, where);
}

void Channels::ReadLineFrom(int number, std::string& target, CallSite where) {
  SelectInputChannel(number, where);
  ReadLine(target, where);
}

int16_t Channels::AtEndOfFile(int number, CallSite where) {
  FileChannel* channel = &ChannelInMode(number, ReadMode, runtime::kBadFileMode, where);
  if (!channel->moreData) return -1;
  if (ReadByte(*channel, where) == kEndOfData) return -1;
  UnreadByte(*channel);
  return 0;
}

void Channels::PutBytes(FileChannel& channel, std::string_view bytes, CallSite where) {
  if (channel.mode != WriteMode) Fail(runtime::kBadFileMode, channel.name, where);
  while (!bytes.empty()) {
    if (channel.bufferPos == kBufferSize) FlushChannel(channel, where);
    size_t room = kBufferSize - channel.bufferPos;
    size_t count = std::min(room, bytes.size());
    std::memcpy(channel.buffer + channel.bufferPos, bytes.data(), count);
    channel.bufferPos = static_cast<uint16_t>(channel.bufferPos + count);
    bytes.remove_prefix(count);
  }
}

}  // namespace textio
