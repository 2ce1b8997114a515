// The quiet file routines: whole-file operations that never show anything
// and never stop the run. A failure leaves its number in FileError (read it
// with FileFailed and FileErrorNumber) and the routine's failure value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace fileutil {

enum class WriteDisposition : uint8_t {
  kNewFile,  // the file must not exist (58 when it does); created with the ownership given
  kInPlace,  // the file exists and is overwritten in place: it keeps its owner and mode
};

// FileError when the lock of FileLockDirectory is held by another process.
inline constexpr int16_t kLockHeldElsewhere = 85;

class FileCallFrame;

// The quiet file routines of one program, on the platform they are made
// with. A failure leaves its number in FileError, which belongs to the
// object: what one routine recorded is there until the next one runs.
class FileRoutines final {
 public:
  explicit FileRoutines(platform::Platform& dos) : dos_(dos) {}
  FileRoutines(const FileRoutines&) = delete;
  FileRoutines& operator=(const FileRoutines&) = delete;

  // -1 when at least one regular, read-only, hidden, system or archive file
  // matches `name` (wildcards ? and * allowed; a symbolic link counts as
  // what it points at), 0 otherwise.
  int16_t FileExists(std::string_view name);

  // Removes one file.
  void FileDelete(std::string_view name);

  // Gives a file a new name; never replaces an existing file (58).
  void FileRename(std::string_view oldName, std::string_view newName);

  // The number of lines of the named file, or -1. `workBuffer` is the read
  // buffer: its length (at least 256) is the size of each read, and after the
  // call it holds the bytes of the last block read.
  int32_t FileLineCount(std::string_view name, std::string& workBuffer);

  // The whole content of the named file into `bytes`, answering its length,
  // or -1 (`bytes` unchanged). A file longer than `limit` bytes fails with 62:
  // the callers read only small files of their own.
  int32_t FileReadBytes(std::string_view name, std::string& bytes, size_t limit);
  // The first `count` bytes of the named file (all of a shorter one) into
  // `bytes`, answering their length, or -1 (`bytes` unchanged).
  int32_t FileReadStart(std::string_view name, std::string& bytes, size_t count);

  // Reads the named file from its start, handing each piece read (at most
  // 4096 bytes) to `take`, until its end or until `take` answers false;
  // `opened` gets the status of the file as it was opened. False, with the
  // number in FileError, when it cannot be read.
  bool FileReadPieces(std::string_view name, platform::FileStatus& opened,
                      const std::function<bool(std::string_view)>& take);

  // Makes `bytes` the whole content of the named file and writes it through
  // to the device before the file is closed. A new file gets `ownership`.
  void FileWriteBytes(std::string_view name, std::string_view bytes, WriteDisposition disposition,
                      const platform::Ownership& ownership = {});

  // Writes the entries of the directory that holds `name` through to the
  // device, so that names created, renamed or removed there stay after a
  // power cut.
  void FileCommitDirectory(std::string_view name);

  // Every entry name of the current directory, in its own order.
  void FileListNames(std::vector<std::string>& names);

  // The status of the entry `name` stands for, the entry itself (a symbolic
  // link is reported as one); "." is the directory. False, with the number
  // in FileError (53 for no such entry), when it cannot be had.
  bool FileStatusOf(std::string_view name, platform::FileStatus& status);

  // Whether the program's user may change the entry `name` stands for (a
  // file: rename and remove it; a directory: create, rename and remove its
  // entries): false, with the number a change would record in FileError,
  // when it may not. Nothing is changed.
  bool FileMayChange(std::string_view name);

  // The user the program works as.
  uint32_t FileCurrentUser() { return dos_.CurrentUser(); }

  // Takes the lock of the directory that holds `name` for the rest of the
  // process (the system drops it when the process ends). True when it is
  // held now, or when the file system has no locks; false with
  // kLockHeldElsewhere in FileError when another process holds it, with
  // another number for any other failure.
  bool FileLockDirectory(std::string_view name);

  // -1 when FileError is not 0, else 0.
  int16_t FileFailed() const { return fileError_ != 0 ? -1 : 0; }
  // FileError, the number the last file routine recorded (0: none).
  int16_t FileErrorNumber() const { return fileError_; }
  // The system's own code for the failure FileError records (errno, a
  // Win32 error), for the words of a report; 0 when it was a rule of ours.
  int FileErrorCode() const { return fileErrorCode_; }
  // Whether the failure FileError records was a file that is not the one
  // expected at its name (replaced since it was listed).
  bool FileWasReplaced() const { return fileErrorCause_ == platform::Cause::kChanged; }

 private:
  friend class FileCallFrame;

  // FileReadBytes (`whole`: longer than `limit` fails) and FileReadStart.
  int32_t ReadFile(std::string_view name, std::string& bytes, size_t limit, bool whole);

  platform::Platform& dos_;
  int16_t fileError_ = 0;
  int fileErrorCode_ = 0;
  platform::Cause fileErrorCause_ = platform::Cause::kNone;
  // The names of the request, each with a zero byte after it.
  char nameBuffer_[65] = {};
  char newNameBuffer_[65] = {};
};

// `text` without the blanks and zero bytes at either end, as a view into
// `text`: valid while `text` is.
std::string_view TrimBlanks(std::string_view text);

}  // namespace fileutil
