// Win32Platform: the platform seam on Win32 calls, the platform of the
// product on Windows. Its owner (the program's start, a test) creates one and
// hands it down to whatever reaches the disk. Compiled only for Windows.
//
// Names are UTF-8 and go to the system as UTF-16. Windows itself finds an
// existing file whatever the case of its name, and a new file keeps the
// spelling given. A drive letter is a real drive: one that is not there
// answers kInvalidDrive. Every failed call goes through the one table of
// Win32 codes (win32_causes.h).
//
// Files:
// - Every file is opened with FILE_FLAG_OPEN_REPARSE_POINT and checked on
//   the handle: a reparse point (a symbolic link, a junction, a placeholder
//   of a file that lives elsewhere), a directory, a device and, for writing,
//   a read-only file and a file with another hard link are refused
//   (kAccessDenied). Status tells a symbolic link or junction as
//   kSymbolicLink and any other reparse point as kOther.
// - The run's handles share reading and deleting (so that the run can
//   rename and remove what it has open), never writing: while the run holds
//   a page open, no other program can write it, and a page that another
//   program holds open for writing is refused (kSharing).
// - The read-only attribute is FileStatus::readOnly. A read-only file is
//   refused for writing and removal by our own check, as Windows would, so
//   that the rule holds where the system does not enforce it (Wine as root).
//   It may be renamed, as on Linux. MayChange asks the system as the change
//   would: it opens a file with delete access (its name may go) and its
//   directory, or a directory itself, for adding and deleting entries, and
//   closes them again.
// - Windows has no POSIX owners or modes: Create gives a new file what the
//   system gives it (the permissions it inherits from its directory) and
//   ignores Ownership. FileStatus has owner and group 0, mode 0666 (0444
//   when read-only), and CurrentUser answers 0.
// - Rename is MoveFileExW without MOVEFILE_REPLACE_EXISTING, so it never
//   replaces; a new name that is taken in any case (the file itself, too:
//   Windows would only change its spelling) answers kExists before it is
//   tried. MOVEFILE_WRITE_THROUGH makes it return only once the move is on
//   the device.
// - Durability: Flush is FlushFileBuffers; SyncDirectory only checks that
//   the directory is there and does nothing more: Windows has no directory
//   sync, and in its place every rename writes through and every written
//   file is flushed (which on NTFS also commits its directory entry).
//
// The lock: one run at a time per directory, and never a stale one. Lock
// takes a named mutex, Global\pagesort-lock-SERIAL-INDEX, named by the
// directory's identity (its volume's serial number and its file index, so
// every path to the directory names the same one); a second run's try
// fails at once (kLocked). Windows drops the mutex when the process that
// holds it ends, however it ends. It is a kernel object: nothing is written
// in the directory and no handle of it is kept open, so Explorer, the menu
// program and a dry run on a read-only medium see the directory as before.
// (A share mode on the directory itself would refuse our own renames,
// whose open of their target directory shares no delete access; a lock
// file would write in the directory and stay behind after a power cut.)
// The limit: the mutex is one machine's; two computers running pagesort on
// one network directory at once are not kept apart. A mutex belongs to the
// thread that takes it: Lock and Unlock are made on one thread (the
// program has only one).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// UTF-8 to UTF-16 and back. WideFromUtf8 answers false for bytes that are
// not UTF-8; Utf8FromWide gives U+FFFD for an unpaired surrogate.
bool WideFromUtf8(std::string_view text, std::wstring* wide);
std::string Utf8FromWide(std::wstring_view wide);

// The program's arguments as UTF-8, from the command line Windows keeps in
// UTF-16 (main's own are in the code page, which may not hold every name).
class Utf8Arguments {
 public:
  Utf8Arguments();
  int count() const { return static_cast<int>(texts_.size()); }
  // The arguments and a null pointer after them, as main has them.
  char** values() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;
  // Closes every handle still open and lets the lock go.
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  Result Open(const char* name, OpenMode mode, int* handle) override;
  Result Create(const char* name, const Ownership& ownership, int* handle) override;
  Result Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) override;
  Result Write(int handle, const void* data, uint32_t count, uint32_t* transferred) override;
  Result Truncate(int handle) override;
  Result Flush(int handle) override;
  Result Close(int handle) override;
  Result Rename(const char* from, const char* to) override;
  Result Remove(const char* name) override;
  Result Status(const char* name, FileStatus* status, bool followLink = false) override;
  Result Status(int handle, FileStatus* status) override;
  Result List(const char* directory, std::vector<std::string>* names) override;
  Result Lock(const char* name, LockState* state) override;
  void Unlock() override;
  Result SyncDirectory(const char* name) override;
  Result CurrentDirectory(char drive, std::string* path) override;
  Result MayChange(const char* name) override;
  uint32_t CurrentUser() override;

 private:
  // An open file: its handle, how it was opened, and the name it was opened
  // by. Handles are numbered from kFirstHandle, the lowest free first.
  // The serial number of its volume is noted when it is opened: a file
  // never leaves its volume, and Wine cannot tell it for a file renamed
  // while open.
  struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writing = false;
    DWORD volume = 0;
    std::string name;
  };
  static constexpr int kFirstHandle = 5;  // after DOS's five standard handles
  static constexpr size_t kMostHandles = 1024;

  OpenFile* Find(int handle);
  // Takes `file`, on the volume of serial number `volume`, into the table:
  // its number, or -1 when the table is full.
  int Keep(HANDLE file, bool writing, DWORD volume, std::string_view name);

  Result FailedOn(Verb verb, DWORD error, std::string_view name) const;
  Result FailedOn(Verb verb, DWORD error, const OpenFile& file) const;
  Result BadHandle(Verb verb) const { return Result::Failed(verb, Cause::kBadHandle, 6); }

  std::vector<OpenFile> files_;
  // The name of the handle closed last, for Close's answer.
  std::string closedName_;

  // The lock held: the mutex and its name (none: nullptr).
  HANDLE lock_ = nullptr;
  std::wstring lockName_;
};

}  // namespace platform
