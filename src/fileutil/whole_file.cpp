// The quiet routines the run's journal and its checks need besides the
// original five: FileReadBytes and FileReadStart read a small file's
// content, FileWriteBytes writes it whole, FileCommitDirectory writes the
// directory through to the device, FileListNames lists the directory,
// FileLockDirectory takes its lock, FileStatusOf tells what an entry is and
// FileSetOwnerAndMode gives a new file its owner and mode. Like the other
// file routines they never stop the run: a failure leaves its number in
// FileError.
#include "fileutil/call_frame.h"
#include "fileutil/fileutil.h"

namespace fileutil {

namespace {

constexpr uint32_t kBlock = 4096;

// Closes `handle` through the frame; the answer of the close itself counts
// only when nothing failed before it.
bool CloseHandle(FileCallFrame& frame, int handle, bool record) {
  platform::Platform& dos = frame.Dos();
  platform::DosError error;
  if (!frame.GuardedDosCall(&error, [&] { return dos.Close(handle); })) return false;
  if (record && error != platform::kNoError) {
    frame.RecordReason(error);
    return false;
  }
  return true;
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
  platform::DosError error;
  std::string content;
  for (;;) {
    size_t at = content.size();
    content.resize(at + kBlock);
    uint32_t got = 0;
    if (!frame.GuardedDosCall(
            &error, [&] { return dos.Read(handle, content.data() + at, kBlock, &got); })) {
      CloseHandle(frame, handle, false);
      return -1;
    }
    content.resize(at + got);
    if (error != platform::kNoError) {
      frame.RecordReason(error);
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

void FileRoutines::FileWriteBytes(std::string_view name, std::string_view bytes,
                                  WriteDisposition disposition, uint32_t newFileMode,
                                  const Owner* newFileOwner) {
  FileCallFrame frame(*this);
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return;
  platform::Platform& dos = dos_;
  int handle = -1;
  platform::DosError error;
  bool asked = disposition == WriteDisposition::kNewFile
                   ? frame.GuardedDosCall(
                         &error, [&] { return dos.CreateNew(dosName, newFileMode, &handle); })
                   : frame.GuardedDosCall(&error, [&] {
                       return dos.Open(dosName, platform::Access::kWrite, &handle);
                     });
  if (!asked) return;
  if (error != platform::kNoError) {
    // A new file's name that is taken answers "access denied" with the
    // extended error "file exists".
    if (disposition == WriteDisposition::kNewFile && error == platform::kAccessDenied &&
        dos.GetExtendedError().code == platform::kExtendedFileExists) {
      frame.RecordReason(kReasonNewNameExists);
    } else {
      frame.RecordReason(error);
    }
    return;
  }

  if (disposition == WriteDisposition::kNewFile && newFileOwner != nullptr) {
    if (!frame.GuardedDosCall(&error, [&] {
          return dos.SetOwnerAndMode(handle, newFileOwner->user, newFileOwner->group, newFileMode);
        })) {
      CloseHandle(frame, handle, false);
      return;
    }
    if (error != platform::kNoError) {
      frame.RecordReason(error);
      CloseHandle(frame, handle, false);
      return;
    }
  }

  // The content from the start of the file, then a cut at its end (a write
  // of no bytes) so that nothing of a longer old content stays, then the
  // data through to the device before the file is closed. A content that
  // only grows needs no cut.
  uint32_t count = static_cast<uint32_t>(bytes.size());
  uint32_t written = 0;
  auto fail = [&](uint16_t reason) {
    frame.RecordReason(reason);
    CloseHandle(frame, handle, false);
  };
  if (!frame.GuardedDosCall(&error,
                            [&] { return dos.Write(handle, bytes.data(), count, &written); })) {
    CloseHandle(frame, handle, false);
    return;
  }
  if (error != platform::kNoError) return fail(error);
  if (written < count) return fail(kReasonDiskFull);
  if (disposition == WriteDisposition::kInPlace) {
    if (!frame.GuardedDosCall(&error,
                              [&] { return dos.Write(handle, bytes.data(), 0, &written); })) {
      CloseHandle(frame, handle, false);
      return;
    }
    if (error != platform::kNoError) return fail(error);
  }
  if (!frame.GuardedDosCall(&error, [&] { return dos.Commit(handle); })) {
    CloseHandle(frame, handle, false);
    return;
  }
  if (error != platform::kNoError) return fail(error);
  CloseHandle(frame, handle, true);
}

void FileRoutines::FileCommitDirectory(std::string_view name) {
  FileCallFrame frame(*this);
  frame.NamedRequest(name, [&](const char* dosName) { return dos_.CommitDirectory(dosName); });
}

void FileRoutines::FileListNames(std::vector<std::string>& names) {
  FileCallFrame frame(*this);
  names.clear();
  platform::DosError error;
  if (!frame.GuardedDosCall(&error, [&] { return dos_.ListNames("", &names); })) return;
  if (error != platform::kNoError) frame.RecordReason(error);
}

bool FileRoutines::FileStatusOf(std::string_view name, platform::FileStatus& status) {
  FileCallFrame frame(*this);
  return frame.NamedRequest(name,
                            [&](const char* dosName) { return dos_.GetStatus(dosName, &status); });
}

void FileRoutines::FileSetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) {
  FileCallFrame frame(*this);
  platform::DosError error;
  if (!frame.GuardedDosCall(&error,
                            [&] { return dos_.SetOwnerAndMode(handle, owner, group, mode); })) {
    return;
  }
  if (error != platform::kNoError) frame.RecordReason(error);
}

bool FileRoutines::FileLockDirectory(std::string_view name) {
  FileCallFrame frame(*this);
  const char* dosName = frame.MakeDosName(name);
  if (dosName == nullptr) return false;
  platform::Platform& dos = dos_;
  platform::DosError error;
  bool locked = false;
  if (!frame.GuardedDosCall(&error, [&] { return dos.LockDirectory(dosName, &locked); }))
    return false;
  if (error == platform::kNoError) return true;
  if (error == platform::kAccessDenied &&
      dos.GetExtendedError().code == platform::kExtendedLockViolation) {
    frame.RecordReason(kReasonLockViolation);
  } else {
    frame.RecordReason(error);
  }
  return false;
}

}  // namespace fileutil
