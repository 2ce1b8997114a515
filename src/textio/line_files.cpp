#include "textio/line_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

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

// Closes a handle whose channel is being given up after a failure; a second
// failure here must not replace the first one, so no device-error handler is
// in force and the answer is ignored.
void CloseHandleQuietly(platform::Platform& dos, int handle) {
  platform::DeviceErrorHandler* handler = dos.GetDeviceErrorHandler();
  dos.SetDeviceErrorHandler(nullptr);
  dos.Close(handle);
  dos.SetDeviceErrorHandler(handler);
}

// Closes `handle` quietly when the scope is left (a failure raised by the
// device-error handler in the middle of a request, under the test trap,
// unwinds through it) unless disarmed.
struct HandleGuard {
  platform::Platform& dos;
  int handle;
  bool armed = true;
  ~HandleGuard() {
    if (armed) CloseHandleQuietly(dos, handle);
  }
};

// The error number of a refused creation: 67 when there is no room, 75 when
// access is denied, 53 for a missing file. `extended` is the extended error
// the refusal left.
uint16_t CreationErrorNumber(platform::DosError error, uint16_t extended) {
  if (error == platform::kAccessDenied) {
    return extended == 0 || extended == platform::kExtendedNoDirectoryEntry
               ? runtime::kTooManyFiles
               : runtime::kPathFileAccessError;
  }
  if (error == platform::kFileNotFound) return runtime::kFileNotFound;
  return runtime::kTooManyFiles;
}

}  // namespace

Channels::Channels(platform::Platform& dos, runtime::Console& console, runtime::Ending& ending)
    : dos_(dos), console_(console), ending_(ending) {}

// A channel table that goes before the program ends (a test's, the dry
// run's) leaves the ending: its files are closed and what they held is
// given up.
Channels::~Channels() {
  ending_.Withdraw(this);
  if (current_ != nullptr) console_.SetOutputRedirect(nullptr);
  for (std::unique_ptr<FileChannel>& open : channels_) {
    if (open != nullptr) CloseHandleQuietly(dos_, open->handle);
  }
}

FileChannel* Channels::FindChannel(int number) {
  if (number < 1 || number > kHighestNumber) return nullptr;
  return channels_[number].get();
}

// The open channel `number` for a statement that needs `mode`, its file
// noted for the report: 52 when no channel of that number is open,
// `wrongMode` when it is open in the other mode.
FileChannel& Channels::ChannelInMode(int number, int mode, uint16_t wrongMode,
                                     const CallSite& where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  if (channel->mode != mode) ending_.FatalError(wrongMode, where);
  ending_.NoteFailedFile(channel->name);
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

// A refused request that is not decided by its DOS code: a sharing or lock
// violation is 70, anything else 75.
uint16_t Channels::RefusalError() {
  return platform::IsSharingOrLockViolation(dos_.ExtendedErrorIfAvailable())
             ? runtime::kPermissionDenied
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
// current directory of the current drive is not asked for (the name is
// judged all the same) and the answer is "". Another drive's directory is
// always asked for: the request is refused there.
std::string Channels::ResolveName(std::string_view name, const CallSite& where, bool needed) {
  platform::Platform& dos = dos_;
  uint8_t drive;
  std::string_view rest = name;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
    drive = static_cast<uint8_t>((name[0] & ~0x20) - 'A');
    rest = name.substr(2);
  } else {
    drive = dos.CurrentDrive();
  }

  std::string fullName;
  fullName += static_cast<char>('A' + drive);
  fullName += ':';
  size_t countedLength = fullName.size() + rest.size();
  bool fromRoot = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  needed = needed || drive != dos.CurrentDrive();
  if (!fromRoot && needed) {
    std::string directory;
    if (dos.GetCurrentDirectory(static_cast<uint8_t>(drive + 1), &directory) != 0) {
      ending_.FatalError(runtime::kDeviceUnavailable, where);
    }
    fullName += '\\';
    if (!directory.empty()) {
      fullName += directory;
      fullName += '\\';
    }
  }
  if (!fromRoot) countedLength += 1;  // the backslash after the directory
  fullName += rest;

  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return IsForbiddenNameByte(static_cast<unsigned char>(c)); })) {
    ending_.FatalError(runtime::kBadFileName, where);
  }
  if (countedLength > kLongestFullName) ending_.FatalError(runtime::kBadFileName, where);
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
    if (open->fullName == fullName) ending_.FatalError(runtime::kFileAlreadyOpen, where);
  }
}

// Puts a channel on `handle` into the table under `number`.
void Channels::AddChannel(std::string_view name, std::string fullName, int number, int mode,
                          int handle, bool truncatePending, const CallSite& where) {
  std::unique_ptr<FileChannel> channel(new (std::nothrow) FileChannel);
  if (channel == nullptr) {
    CloseHandleQuietly(dos_, handle);
    ending_.FatalError(runtime::kOutOfMemory, where);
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
// handle; a refusal ends the run with the number its DOS code decides.
int Channels::OpenHandle(const std::string& name, int mode, const CallSite& where) {
  platform::Platform& dos = dos_;
  int handle = -1;
  if (mode == ReadMode) {
    platform::DosError error = dos.Open(name.c_str(), platform::Access::kRead, &handle);
    if (error == platform::kNoError) return handle;
    if (error == platform::kPathNotFound) ending_.FatalError(runtime::kPathNotFound, where);
    if (error == platform::kAccessDenied) ending_.FatalError(RefusalError(), where);
    ending_.FatalError(runtime::kFileNotFound, where);
  }

  platform::DosError error = dos.Open(name.c_str(), platform::Access::kWrite, &handle);
  if (error == platform::kNoError) return handle;
  if (error == platform::kPathNotFound) ending_.FatalError(runtime::kPathNotFound, where);
  if (error == platform::kAccessDenied) ending_.FatalError(RefusalError(), where);
  if (error != platform::kFileNotFound) ending_.FatalError(runtime::kTooManyFiles, where);

  // A missing file is created empty, then opened like an existing one.
  error = dos.Create(name.c_str(), &handle);
  if (error != platform::kNoError)
    ending_.FatalError(CreationErrorNumber(error, dos_.ExtendedErrorIfAvailable()), where);
  dos.Close(handle);

  error = dos.Open(name.c_str(), platform::Access::kWrite, &handle);
  if (error == platform::kNoError) return handle;
  if (error == platform::kAccessDenied) ending_.FatalError(RefusalError(), where);
  if (error == platform::kFileNotFound) ending_.FatalError(runtime::kFileNotFound, where);
  ending_.FatalError(runtime::kTooManyFiles, where);
}

// Writes out what a WriteMode channel holds, doing the pending truncation
// first; answers 0 or the error number of the failure.
uint16_t Channels::WriteOut(FileChannel& channel) {
  platform::Platform& dos = dos_;
  uint32_t written = 0;
  if (channel.truncatePending) {
    channel.truncatePending = false;
    // Nothing has been written yet, so the position is the start of the
    // file: a write of no bytes cuts it to length 0.
    if (dos.Write(channel.handle, channel.buffer, 0, &written) != platform::kNoError) {
      return RefusalError();
    }
  }
  if (channel.bufferPos > 0) {
    uint32_t count = channel.bufferPos;
    // The held bytes are given up from here on: should the write fail, the
    // ending that follows does not try them a second time.
    channel.bufferPos = 0;
    if (dos.Write(channel.handle, channel.buffer, count, &written) != platform::kNoError) {
      return RefusalError();
    }
    if (written < count) return runtime::kDiskFull;
  }
  return 0;
}

void Channels::FlushChannel(FileChannel& channel, const CallSite& where) {
  uint16_t error = WriteOut(channel);
  if (error == 0) return;
  if (error == runtime::kDiskFull) {
    std::unique_ptr<FileChannel> owned = ReleaseChannel(channel.channelNumber);
    CloseHandleQuietly(dos_, owned->handle);
  }
  ending_.FatalError(error, where);
}

// Flushes and closes a channel already taken out of the table. A failure
// raised by the device-error handler in the middle of a request unwinds past
// this frame (under the test trap) and still closes the handle.
void Channels::CloseReleased(std::unique_ptr<FileChannel> owned, const CallSite& where) {
  HandleGuard guard{dos_, owned->handle};

  uint16_t error = owned->mode == WriteMode ? WriteOut(*owned) : 0;
  guard.armed = false;
  if (error != 0) {
    CloseHandleQuietly(dos_, owned->handle);
  } else if (dos_.Close(owned->handle) != platform::kNoError) {
    error = RefusalError();
  }
  owned.reset();
  if (error != 0) ending_.FatalError(error, where);
}

// The channel a read statement reads from.
FileChannel& Channels::InputChannel(const CallSite& where) {
  if (current_ == nullptr) ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  if (current_->mode != ReadMode) ending_.FatalError(runtime::kInputPastEndOfFile, where);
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
  ending_.NoteFailedFile(name);
  ending_.SetChannelCloser(this);

  if (name.empty()) ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  const bool sameFileTest = mode == WriteMode && AnyChannelOpen();
  std::string fullName = ResolveName(name, where, sameFileTest);
  if (number < 1 || number > kHighestNumber)
    ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  if (mode != ReadMode && mode != WriteMode) ending_.FatalError(runtime::kBadFileMode, where);
  if (channels_[number] != nullptr) ending_.FatalError(runtime::kFileAlreadyOpen, where);
  if (sameFileTest) RefuseIfOpen(fullName, where);

  int handle = OpenHandle(std::string(name), mode, where);
  AddChannel(name, std::move(fullName), number, mode, handle, mode == WriteMode, where);
}

void Channels::OpenCreatedFile(std::string_view name, int number, int handle, CallSite where) {
  ending_.NoteFailedFile(name);
  ending_.SetChannelCloser(this);

  // As OpenFile(name, number, WriteMode) on the new file, with the handle
  // given up before any of its refusals.
  HandleGuard guard{dos_, handle};
  if (name.empty()) ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  // A file that was just created as a new one is open on no other channel:
  // the name is judged, but there is no same-file test to make.
  std::string fullName = ResolveName(name, where, /*needed=*/false);
  if (number < 1 || number > kHighestNumber)
    ending_.FatalError(runtime::kBadFileNameOrNumber, where);
  if (channels_[number] != nullptr) ending_.FatalError(runtime::kFileAlreadyOpen, where);
  guard.armed = false;
  // New and empty: nothing to cut at the first flush.
  AddChannel(name, std::move(fullName), number, WriteMode, handle, false, where);
}

int Channels::CreateNewFile(std::string_view name, uint32_t mode, uint16_t* errorNumber) {
  int handle = -1;
  platform::DosError error = dos_.CreateNew(std::string(name).c_str(), mode, &handle);
  if (error == platform::kNoError) return handle;
  *errorNumber = CreationErrorNumber(error, dos_.ExtendedErrorIfAvailable());
  return -1;
}

void Channels::CloseFile(int number, CallSite where) {
  if (FindChannel(number) == nullptr) return;
  ending_.NoteFailedFile(FindChannel(number)->name);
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

void Channels::CommitFile(int number, CallSite where) {
  FileChannel* channel = &ChannelInMode(number, WriteMode, runtime::kBadFileMode, where);
  FlushChannel(*channel, where);
  if (dos_.Commit(channel->handle) != platform::kNoError) {
    ending_.FatalError(RefusalError(), where);
  }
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
    if (dos_.Read(channel.handle, channel.buffer, kBufferSize, &delivered) != platform::kNoError) {
      ending_.FatalError(RefusalError(), where);
    }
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

void Channels::ReadLine(std::string& target, CallSite where) {
  FileChannel& channel = InputChannel(where);
  int byte = ReadByte(channel, where);
  if (byte == kEndOfData) ending_.FatalError(runtime::kInputPastEndOfFile, where);

  std::string line;
  auto store = [&](int value) {
    if (line.size() == kMaxTextLength) ending_.FatalError(runtime::kOutOfStringSpace, where);
    line.push_back(static_cast<char>(value));
  };
  while (byte != kEndOfData) {
    if (byte == kCR) {
      int next = ReadByte(channel, where);
      if (next != kLF && next != kEndOfData) UnreadByte(channel);
      break;
    }
    if (byte == kLF) {
      // A lone LF does not end the line; nor does a CR right after LFs.
      store(kLF);
      byte = ReadByte(channel, where);
      while (byte == kLF) {
        store(kLF);
        byte = ReadByte(channel, where);
      }
      if (byte == kCR) {
        store(kCR);
        byte = ReadByte(channel, where);
      }
      continue;
    }
    if (byte != 0) store(byte);
    byte = ReadByte(channel, where);
  }
  target = std::move(line);
  EndSelection();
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
  if (channel.mode != WriteMode) ending_.FatalError(runtime::kBadFileMode, where);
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
