#include "textio/line_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "textio/record_form.h"
#include "textio/records.h"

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
using runtime::FatalError;

constexpr int kHighestNumber = 255;
constexpr size_t kLongestFullName = 129;

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kEndOfDataMark = 0x1A;

std::array<std::unique_ptr<FileChannel>, kHighestNumber + 1> gChannels;
FileChannel* gCurrentChannel = nullptr;

void ChannelPrintText(std::string_view text, const CallSite& where);
void ChannelPrintLine(std::string_view text, const CallSite& where);
const runtime::OutputRedirect kChannelOutput{ChannelPrintText, ChannelPrintLine};

FileChannel* FindChannel(int number) {
  if (number < 1 || number > kHighestNumber) return nullptr;
  return gChannels[number].get();
}

void EndSelection() {
  gCurrentChannel = nullptr;
  runtime::SetOutputRedirect(nullptr);
}

// Takes the channel out of the table; the caller owns it from here on.
std::unique_ptr<FileChannel> ReleaseChannel(int number) {
  std::unique_ptr<FileChannel> owned = std::move(gChannels[number]);
  if (gCurrentChannel == owned.get()) EndSelection();
  return owned;
}

// A refused request that is not decided by its DOS code: a sharing or lock
// violation is 70, anything else 75.
uint16_t RefusalError() {
  uint16_t extended = platform::ExtendedErrorIfAvailable();
  if (extended == platform::kExtendedSharingViolation ||
      extended == platform::kExtendedLockViolation) {
    return runtime::kPermissionDenied;
  }
  return runtime::kPathFileAccessError;
}

// Closes a handle whose channel is being given up after a failure; a second
// failure here must not replace the first one, so no device-error hook is in
// force and the answer is ignored.
void CloseHandleQuietly(int handle) {
  platform::DeviceErrorHook hook = platform::GetDeviceErrorHook();
  platform::SetDeviceErrorHook(nullptr);
  platform::Dos().Close(handle);
  platform::SetDeviceErrorHook(hook);
}

// Closes `handle` quietly when the scope is left (a failure raised by the
// device-error hook in the middle of a request, under the test trap,
// unwinds through it) unless disarmed.
struct HandleGuard {
  int handle;
  bool armed = true;
  ~HandleGuard() {
    if (armed) CloseHandleQuietly(handle);
  }
};

bool IsForbiddenNameByte(unsigned char byte) {
  if (byte < 0x20) return true;
  static constexpr std::string_view kForbidden = "\"+,:;<=>[]|*?";
  return kForbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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
std::string ResolveName(std::string_view name, const CallSite& where, bool needed = true) {
  platform::Platform& dos = platform::Dos();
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
      FatalError(runtime::kDeviceUnavailable, where);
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
    FatalError(runtime::kBadFileName, where);
  }
  if (countedLength > kLongestFullName) FatalError(runtime::kBadFileName, where);
  return needed ? runtime::UpperCase(fullName) : std::string();
}

bool AnyChannelOpen() {
  return std::any_of(gChannels.begin(), gChannels.end(),
                     [](const std::unique_ptr<FileChannel>& open) { return open != nullptr; });
}

// Writing may not share a file: 55 when `fullName` is open on any channel.
// The open channels' resolved names are made here when first needed; the
// program never changes its current directory while channels are open.
void RefuseIfOpen(const std::string& fullName, const CallSite& where) {
  for (const std::unique_ptr<FileChannel>& open : gChannels) {
    if (open == nullptr) continue;
    if (open->fullName.empty()) open->fullName = ResolveName(open->name, where);
    if (open->fullName == fullName) FatalError(runtime::kFileAlreadyOpen, where);
  }
}

// Puts a channel on `handle` into the table under `number`.
void AddChannel(std::string_view name, std::string fullName, int number, int mode, int handle,
                bool truncatePending, const CallSite& where) {
  std::unique_ptr<FileChannel> channel(new (std::nothrow) FileChannel);
  if (channel == nullptr) {
    CloseHandleQuietly(handle);
    FatalError(runtime::kOutOfMemory, where);
  }
  channel->channelNumber = number;
  channel->mode = mode;
  channel->handle = handle;
  channel->moreData = true;
  channel->truncatePending = truncatePending;
  channel->name = name;
  channel->fullName = std::move(fullName);
  gChannels[number] = std::move(channel);
  EndSelection();
}

// Opens the existing file (or, for writing, a new one) and answers its
// handle; a refusal ends the run with the number its DOS code decides.
int OpenHandle(const std::string& name, int mode, const CallSite& where) {
  platform::Platform& dos = platform::Dos();
  int handle = -1;
  if (mode == ReadMode) {
    platform::DosError error = dos.Open(name.c_str(), platform::Access::kRead, &handle);
    if (error == platform::kNoError) return handle;
    if (error == platform::kPathNotFound) FatalError(runtime::kPathNotFound, where);
    if (error == platform::kAccessDenied) FatalError(RefusalError(), where);
    FatalError(runtime::kFileNotFound, where);
  }

  platform::DosError error = dos.Open(name.c_str(), platform::Access::kWrite, &handle);
  if (error == platform::kNoError) return handle;
  if (error == platform::kPathNotFound) FatalError(runtime::kPathNotFound, where);
  if (error == platform::kAccessDenied) FatalError(RefusalError(), where);
  if (error != platform::kFileNotFound) FatalError(runtime::kTooManyFiles, where);

  // A missing file is created empty, then opened like an existing one.
  error = dos.Create(name.c_str(), &handle);
  if (error != platform::kNoError) FatalError(CreationErrorNumber(error), where);
  dos.Close(handle);

  error = dos.Open(name.c_str(), platform::Access::kWrite, &handle);
  if (error == platform::kNoError) return handle;
  if (error == platform::kAccessDenied) FatalError(RefusalError(), where);
  if (error == platform::kFileNotFound) FatalError(runtime::kFileNotFound, where);
  FatalError(runtime::kTooManyFiles, where);
}

// Writes out what a WriteMode channel holds, doing the pending truncation
// first; answers 0 or the error number of the failure.
uint16_t WriteOut(FileChannel& channel) {
  platform::Platform& dos = platform::Dos();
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

void FlushChannel(FileChannel& channel, const CallSite& where) {
  uint16_t error = WriteOut(channel);
  if (error == 0) return;
  if (error == runtime::kDiskFull) {
    std::unique_ptr<FileChannel> owned = ReleaseChannel(channel.channelNumber);
    CloseHandleQuietly(owned->handle);
  }
  FatalError(error, where);
}

// Flushes and closes a channel already taken out of the table. A failure
// raised by the device-error hook in the middle of a request unwinds past
// this frame (under the test trap) and still closes the handle.
void CloseReleased(std::unique_ptr<FileChannel> owned, const CallSite& where) {
  HandleGuard guard{owned->handle};

  uint16_t error = owned->mode == WriteMode ? WriteOut(*owned) : 0;
  guard.armed = false;
  if (error != 0) {
    CloseHandleQuietly(owned->handle);
  } else if (platform::Dos().Close(owned->handle) != platform::kNoError) {
    error = RefusalError();
  }
  owned.reset();
  if (error != 0) FatalError(error, where);
}

// The channel a read statement reads from.
FileChannel& InputChannel(const CallSite& where) {
  if (gCurrentChannel == nullptr) FatalError(runtime::kBadFileNameOrNumber, where);
  if (gCurrentChannel->mode != ReadMode) FatalError(runtime::kInputPastEndOfFile, where);
  return *gCurrentChannel;
}

void ChannelPrintText(std::string_view text, const CallSite& where) {
  if (gCurrentChannel == nullptr) return;
  FileChannel& channel = *gCurrentChannel;
  if (RecordForm()) {
    PutBytes(channel, "\"", where);
    PutBytes(channel, text, where);
    PutBytes(channel, "\",", where);
  } else {
    PutBytes(channel, text, where);
  }
}

void ChannelPrintLine(std::string_view text, const CallSite& where) {
  if (gCurrentChannel != nullptr) {
    FileChannel& channel = *gCurrentChannel;
    if (RecordForm()) {
      PutBytes(channel, "\"", where);
      PutBytes(channel, text, where);
      PutBytes(channel, "\"\r\n", where);
    } else {
      PutBytes(channel, text, where);
      PutBytes(channel, "\r\n", where);
    }
  }
  EndRecordForm();
  EndSelection();
}

}  // namespace

uint16_t CreationErrorNumber(platform::DosError error) {
  if (error == platform::kAccessDenied) {
    uint16_t extended = platform::ExtendedErrorIfAvailable();
    return extended == 0 || extended == platform::kExtendedNoDirectoryEntry
               ? runtime::kTooManyFiles
               : runtime::kPathFileAccessError;
  }
  if (error == platform::kFileNotFound) return runtime::kFileNotFound;
  return runtime::kTooManyFiles;
}

uint16_t RefusalErrorNumber(platform::DosError error) {
  if (error == platform::kPathNotFound) return runtime::kPathNotFound;
  return RefusalError();
}

void OpenFile(std::string_view name, int number, int mode, CallSite where) {
  runtime::NoteFailedFile(name);
  runtime::SetChannelCloser(CloseAllChannels);

  if (name.empty()) FatalError(runtime::kBadFileNameOrNumber, where);
  const bool sameFileTest = mode == WriteMode && AnyChannelOpen();
  std::string fullName = ResolveName(name, where, sameFileTest);
  if (number < 1 || number > kHighestNumber) FatalError(runtime::kBadFileNameOrNumber, where);
  if (mode != ReadMode && mode != WriteMode) FatalError(runtime::kBadFileMode, where);
  if (gChannels[number] != nullptr) FatalError(runtime::kFileAlreadyOpen, where);
  if (sameFileTest) RefuseIfOpen(fullName, where);

  int handle = OpenHandle(std::string(name), mode, where);
  AddChannel(name, std::move(fullName), number, mode, handle, mode == WriteMode, where);
}

void OpenCreatedFile(std::string_view name, int number, int handle, CallSite where) {
  runtime::NoteFailedFile(name);
  runtime::SetChannelCloser(CloseAllChannels);

  // As OpenFile(name, number, WriteMode) on the new file, with the handle
  // given up before any of its refusals.
  HandleGuard guard{handle};
  if (name.empty()) FatalError(runtime::kBadFileNameOrNumber, where);
  // A file that was just created as a new one is open on no other channel:
  // the name is judged, but there is no same-file test to make.
  std::string fullName = ResolveName(name, where, /*needed=*/false);
  if (number < 1 || number > kHighestNumber) FatalError(runtime::kBadFileNameOrNumber, where);
  if (gChannels[number] != nullptr) FatalError(runtime::kFileAlreadyOpen, where);
  guard.armed = false;
  // New and empty: nothing to cut at the first flush.
  AddChannel(name, std::move(fullName), number, WriteMode, handle, false, where);
}

int CreateNewFile(std::string_view name, uint32_t mode, uint16_t* errorNumber) {
  int handle = -1;
  platform::DosError error = platform::Dos().CreateNew(std::string(name).c_str(), mode, &handle);
  if (error == platform::kNoError) return handle;
  *errorNumber = CreationErrorNumber(error);
  return -1;
}

void CloseFile(int number, CallSite where) {
  if (FindChannel(number) == nullptr) return;
  runtime::NoteFailedFile(FindChannel(number)->name);
  EndSelection();
  CloseReleased(ReleaseChannel(number), where);
}

void CloseAllChannels() {
  for (int number = 1; number <= kHighestNumber; ++number) {
    if (gChannels[number] != nullptr) CloseFile(number);
  }
  EndRecordForm();
  EndSelection();
}

void CommitFile(int number, CallSite where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) FatalError(runtime::kBadFileNameOrNumber, where);
  if (channel->mode != WriteMode) FatalError(runtime::kBadFileMode, where);
  runtime::NoteFailedFile(channel->name);
  FlushChannel(*channel, where);
  if (platform::Dos().Commit(channel->handle) != platform::kNoError) {
    FatalError(RefusalError(), where);
  }
}

void SelectInputChannel(int number, CallSite where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) FatalError(runtime::kBadFileNameOrNumber, where);
  if (channel->mode != ReadMode) FatalError(runtime::kInputPastEndOfFile, where);
  runtime::NoteFailedFile(channel->name);
  runtime::SetOutputRedirect(nullptr);
  gCurrentChannel = channel;
}

void SelectOutputChannel(int number, CallSite where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) FatalError(runtime::kBadFileNameOrNumber, where);
  if (channel->mode != WriteMode) FatalError(runtime::kBadFileMode, where);
  runtime::NoteFailedFile(channel->name);
  gCurrentChannel = channel;
  EndRecordForm();
  runtime::SetOutputRedirect(&kChannelOutput);
}

std::string_view ChannelName(const FileChannel& channel) {
  return channel.name;
}

FileChannel* CurrentChannel() {
  return gCurrentChannel;
}

void ClearCurrentChannel() {
  EndSelection();
}

int ReadByte(FileChannel& channel, CallSite where) {
  if (!channel.moreData) return kEndOfData;
  if (channel.bufferPos >= channel.fillCount) {
    uint32_t delivered = 0;
    if (platform::Dos().Read(channel.handle, channel.buffer, kBufferSize, &delivered) !=
        platform::kNoError) {
      FatalError(RefusalError(), where);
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

void UnreadByte(FileChannel& channel) {
  if (channel.bufferPos > 0) --channel.bufferPos;
}

void ReadLine(std::string& target, CallSite where) {
  FileChannel& channel = InputChannel(where);
  int byte = ReadByte(channel, where);
  if (byte == kEndOfData) FatalError(runtime::kInputPastEndOfFile, where);

  std::string line;
  auto store = [&](int value) {
    if (line.size() == kMaxTextLength) FatalError(runtime::kOutOfStringSpace, where);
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

int16_t AtEndOfFile(int number, CallSite where) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) FatalError(runtime::kBadFileNameOrNumber, where);
  if (channel->mode != ReadMode) FatalError(runtime::kBadFileMode, where);
  runtime::NoteFailedFile(channel->name);
  if (!channel->moreData) return -1;
  if (ReadByte(*channel, where) == kEndOfData) return -1;
  UnreadByte(*channel);
  return 0;
}

void PutBytes(FileChannel& channel, std::string_view bytes, CallSite where) {
  if (channel.mode != WriteMode) FatalError(runtime::kBadFileMode, where);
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
