// The quiet routines the run's journal and its checks need besides the
// original five: FileReadBytes and FileReadStart read a small file's
// content, FileWriteBytes writes it whole, FileCommitDirectory writes the
// directory through to the device, FileListNames lists the directory,
// FileLockDirectory takes its lock and FileStatusOf tells what an entry is.
// Like the other file routines they never stop the run: a failure leaves
// its number in FileError.
#include "fileutil/call_frame.h"
#include "fileutil/fileutil.h"

namespace fileutil {

namespace {

constexpr uint32_t kBlock = 4096;

// Closes `handle` through the frame; the answer of the close itself counts
// only when nothing failed before it.
bool CloseHandle(FileCallFrame& frame, int handle, bool record) {
  platform::Result closed = frame.Dos().Close(handle);
  return !record || frame.Succeeded(closed);
}

}  // namespace

int32_t FileRoutines::FileReadBytes(std::string_view name, std::string& bytes, size_t limit) {
  return ReadFile(name, bytes, limit, /*whole=*/true);
}

int32_t FileRoutines::FileReadStart(std::string_view name, std::string& bytes, size_t count) {
  return ReadFile(name, bytes, count, /*whole=*/false);
}

int32_t FileRoutines::ReadFile(std::string_view name, std::string& bytes, size_t limit,
                               bool whole) {
  FileCallFrame frame(*this);
  platform::Platform& dos = dos_;
  int handle = -1;
  if (!frame.OpenForReading(name, &handle)) return -1;
  std::string content;
  for (;;) {
    size_t at = content.size();
    content.resize(at + kBlock);
    uint32_t got = 0;
    platform::Result result = dos.Read(handle, content.data() + at, kBlock, &got);
    content.resize(at + got);
    if (!frame.Succeeded(result)) {
      CloseHandle(frame, handle, false);
      return -1;
    }
    if (got == 0) break;
    if (!whole && content.size() >= limit) {
      content.resize(limit);
      break;
    }
    if (content.size() > limit) {
      // More than the caller can take: not the small file it expects.
      frame.RecordReason(kReasonPastEndOfFile);
      CloseHandle(frame, handle, false);
      return -1;
    }
  }
  if (!CloseHandle(frame, handle, true)) return -1;
  bytes = std::move(content);
  return static_cast<int32_t>(bytes.size());
}

bool FileRoutines::FileReadPieces(std::string_view name, platform::FileStatus& opened,
                                  const std::function<bool(std::string_view)>& take) {
  FileCallFrame frame(*this);
  platform::Platform& dos = dos_;
  int handle = -1;
  if (!frame.OpenForReading(name, &handle)) return false;
  if (!frame.Succeeded(dos.Status(handle, &opened))) {
    CloseHandle(frame, handle, false);
    return false;
  }
  char piece[kBlock];
  for (;;) {
    uint32_t got = 0;
    if (!frame.Succeeded(dos.Read(handle, piece, kBlock, &got))) {
      CloseHandle(frame, handle, false);
      return false;
    }
    if (got == 0 || !take(std::string_view(piece, got))) break;
    // A regular file gives fewer bytes than asked only at its end.
    if (got < kBlock && opened.type == platform::FileStatus::Type::kRegular) break;
  }
  return CloseHandle(frame, handle, true);
}

void FileRoutines::FileWriteBytes(std::string_view name, std::string_view bytes,
                                  WriteDisposition disposition,
                                  const platform::Ownership& ownership) {
  FileCallFrame frame(*this);
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return;
  platform::Platform& dos = dos_;
  int handle = -1;
  platform::Result opened = disposition == WriteDisposition::kNewFile
                                ? dos.Create(dosName, ownership, &handle)
                                : dos.Open(dosName, platform::OpenMode::kWrite, &handle);
  if (!opened.ok()) {
    // A new file's name that is taken is "file already exists".
    if (disposition == WriteDisposition::kNewFile && opened.cause == platform::Cause::kExists) {
      frame.RecordReason(kReasonNewNameExists, opened.code);
    } else {
      frame.Succeeded(opened);
    }
    return;
  }

  // The content from the start of the file, then, when an old content was
  // longer, a cut at its end, then the data through to the device before
  // the file is closed. A content that only grows needs no cut (and a file
  // system that cannot cut a file, as FAT through FUSE, can still take it).
  auto fail = [&](const platform::Result& result) {
    frame.Succeeded(result);
    CloseHandle(frame, handle, false);
  };
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  uint32_t written = 0;
  if (count > 0) {
    platform::Result result = dos.Write(handle, bytes.data(), count, &written);
    if (!result.ok() && result.cause != platform::Cause::kNoRoom) return fail(result);
    if (written < count) {
      frame.RecordReason(kReasonDiskFull, result.code);
      CloseHandle(frame, handle, false);
      return;
    }
  }
  if (disposition == WriteDisposition::kInPlace) {
    platform::FileStatus status;
    platform::Result looked = dos.Status(handle, &status);
    if (!looked.ok()) return fail(looked);
    if (status.size > count) {
      if (platform::Result cut = dos.Truncate(handle); !cut.ok()) return fail(cut);
    }
  }
  if (platform::Result flushed = dos.Flush(handle); !flushed.ok()) return fail(flushed);
  CloseHandle(frame, handle, true);
}

void FileRoutines::FileCommitDirectory(std::string_view name) {
  FileCallFrame frame(*this);
  frame.NamedRequest(name, [&](const char* dosName) { return dos_.SyncDirectory(dosName); });
}

void FileRoutines::FileListNames(std::vector<std::string>& names) {
  FileCallFrame frame(*this);
  frame.Succeeded(dos_.List("", &names));
}

bool FileRoutines::FileStatusOf(std::string_view name, platform::FileStatus& status) {
  FileCallFrame frame(*this);
  return frame.NamedRequest(name,
                            [&](const char* dosName) { return dos_.Status(dosName, &status); });
}

bool FileRoutines::FileMayChange(std::string_view name) {
  FileCallFrame frame(*this);
  return frame.NamedRequest(name, [&](const char* dosName) { return dos_.MayChange(dosName); });
}

bool FileRoutines::FileLockDirectory(std::string_view name) {
  FileCallFrame frame(*this);
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return false;
  platform::LockState state;
  platform::Result result = dos_.Lock(dosName, &state);
  if (result.ok()) return true;
  if (result.cause == platform::Cause::kLocked) {
    frame.RecordReason(kReasonLockViolation, result.code);
  } else {
    frame.Succeeded(result);
  }
  return false;
}

}  // namespace fileutil
