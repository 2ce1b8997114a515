// FileReadBytes, FileWriteBytes and FileCommitDirectory: quiet routines that
// move a small file's whole content at once, for the run's journal and the
// copies it keeps of the files it changes. Like the other file routines they
// never stop the run: a failure leaves its number in FileError.
#include "fileutil/call_frame.h"
#include "fileutil/fileutil.h"

namespace fileutil {

namespace {

constexpr uint32_t kBlock = 4096;

// Closes `handle` through the frame; the answer of the close itself counts
// only when nothing failed before it.
bool CloseHandle(platform::Platform& dos, int handle, bool record) {
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return dos.Close(handle); })) return false;
  if (record && error != platform::kNoError) {
    RecordReason(error);
    return false;
  }
  return true;
}

}  // namespace

int32_t FileReadBytes(std::string_view name, std::string& bytes, size_t limit) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return -1;
  platform::Platform& dos = platform::Dos();
  int handle = -1;
  if (!OpenForReading(dosName, &handle)) return -1;
  platform::DosError error;
  std::string content;
  for (;;) {
    size_t at = content.size();
    content.resize(at + kBlock);
    uint32_t got = 0;
    if (!GuardedDosCall(&error,
                        [&] { return dos.Read(handle, content.data() + at, kBlock, &got); })) {
      CloseHandle(dos, handle, false);
      return -1;
    }
    content.resize(at + got);
    if (error != platform::kNoError) {
      RecordReason(error);
      CloseHandle(dos, handle, false);
      return -1;
    }
    if (got == 0) break;
    if (content.size() > limit) {
      // More than the caller can take: not the small file it expects.
      RecordReason(kReasonPastEndOfFile);
      CloseHandle(dos, handle, false);
      return -1;
    }
  }
  if (!CloseHandle(dos, handle, true)) return -1;
  bytes = std::move(content);
  return static_cast<int32_t>(bytes.size());
}

void FileWriteBytes(std::string_view name, std::string_view bytes, WriteDisposition disposition,
                    uint32_t newFileMode) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return;
  platform::Platform& dos = platform::Dos();
  int handle = -1;
  platform::DosError error;
  bool asked =
      disposition == WriteDisposition::kNewFile
          ? GuardedDosCall(&error, [&] { return dos.CreateNew(dosName, newFileMode, &handle); })
          : GuardedDosCall(&error,
                           [&] { return dos.Open(dosName, platform::Access::kWrite, &handle); });
  if (!asked) return;
  if (error != platform::kNoError) {
    // A new file's name that is taken answers "access denied" with the
    // extended error "file exists".
    if (disposition == WriteDisposition::kNewFile && error == platform::kAccessDenied &&
        dos.GetExtendedError().code == platform::kExtendedFileExists) {
      RecordReason(kReasonNewNameExists);
    } else {
      RecordReason(error);
    }
    return;
  }

  // The content from the start of the file, then a cut at its end (a write
  // of no bytes) so that nothing of a longer old content stays, then the
  // data through to the device before the file is closed. A content that
  // only grows needs no cut.
  uint32_t count = static_cast<uint32_t>(bytes.size());
  uint32_t written = 0;
  auto fail = [&](uint16_t reason) {
    RecordReason(reason);
    CloseHandle(dos, handle, false);
  };
  if (!GuardedDosCall(&error, [&] { return dos.Write(handle, bytes.data(), count, &written); })) {
    CloseHandle(dos, handle, false);
    return;
  }
  if (error != platform::kNoError) return fail(error);
  if (written < count) return fail(kReasonDiskFull);
  if (disposition == WriteDisposition::kInPlace) {
    if (!GuardedDosCall(&error, [&] { return dos.Write(handle, bytes.data(), 0, &written); })) {
      CloseHandle(dos, handle, false);
      return;
    }
    if (error != platform::kNoError) return fail(error);
  }
  if (!GuardedDosCall(&error, [&] { return dos.Commit(handle); })) {
    CloseHandle(dos, handle, false);
    return;
  }
  if (error != platform::kNoError) return fail(error);
  CloseHandle(dos, handle, true);
}

void FileCommitDirectory(std::string_view name) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return;
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return platform::Dos().CommitDirectory(dosName); })) return;
  if (error != platform::kNoError) RecordReason(error);
}

}  // namespace fileutil

namespace fileutil {

bool FileIsReadOnly(std::string_view name) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return false;
  platform::DosError error;
  uint8_t attributes = 0;
  if (!GuardedDosCall(&error,
                      [&] { return platform::Dos().GetAttributes(dosName, &attributes); })) {
    return false;
  }
  if (error != platform::kNoError) {
    RecordReason(error);
    return false;
  }
  return (attributes & platform::kAttrReadOnly) != 0;
}

void FileReplace(std::string_view oldName, std::string_view newName) {
  FileCallFrame frame;
  const char* oldDosName = MakeDosName(oldName);
  if (oldDosName == nullptr) return;
  std::string newDosName(newName);
  if (newDosName.empty() || newDosName.size() > 64) {
    RecordReason(kReasonBadName);
    return;
  }
  platform::DosError error;
  if (!GuardedDosCall(&error,
                      [&] { return platform::Dos().Replace(oldDosName, newDosName.c_str()); })) {
    return;
  }
  if (error != platform::kNoError) RecordReason(error);
}

}  // namespace fileutil

namespace fileutil {

void FileListNames(std::vector<std::string>& names) {
  FileCallFrame frame;
  names.clear();
  platform::DosError error;
  if (!GuardedDosCall(&error, [&] { return platform::Dos().ListNames("", &names); })) return;
  if (error != platform::kNoError) RecordReason(error);
}

bool FileLockDirectory(std::string_view name) {
  FileCallFrame frame;
  const char* dosName = MakeDosName(name);
  if (dosName == nullptr) return false;
  platform::Platform& dos = platform::Dos();
  platform::DosError error;
  bool locked = false;
  if (!GuardedDosCall(&error, [&] { return dos.LockDirectory(dosName, &locked); })) return false;
  if (error == platform::kNoError) return true;
  if (error == platform::kAccessDenied &&
      dos.GetExtendedError().code == platform::kExtendedLockViolation) {
    RecordReason(kReasonLockViolation);
  } else {
    RecordReason(error);
  }
  return false;
}

}  // namespace fileutil
