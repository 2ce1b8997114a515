// The platform seam on Win32 calls (win32_platform.h).
#include "platform/win32_platform.h"

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/win32_causes.h"

namespace platform {

namespace {

// The share mode of every handle the run opens: others may read, and the
// run may rename or remove the file while it is open; nobody else writes.
constexpr DWORD kShareReadAndDelete = FILE_SHARE_READ | FILE_SHARE_DELETE;
// For looking at an entry only: an open without read, write or delete
// access meets no other handle's share mode.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Symbolic links and junctions stand for another name; other reparse points
// (placeholders of files stored elsewhere, deduplicated files) are the file.
bool IsNameSurrogate(DWORD reparseTag) {
  return (reparseTag & 0x20000000u) != 0;
}

// The attributes and identity of an open handle, with the reparse tag.
struct HandleInfo {
  BY_HANDLE_FILE_INFORMATION info = {};
  DWORD reparseTag = 0;

  bool Of(HANDLE handle) {
    if (!GetFileInformationByHandle(handle, &info)) return false;
    reparseTag = 0;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
      reparseTag = tag.ReparseTag;
    }
    return true;
  }
  bool IsDirectory() const { return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsReparsePoint() const {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  bool IsReadOnly() const {
    return !IsDirectory() && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
};

// FILETIME counts 100 ns from 1601; FileStatus counts ns from 1970.
int64_t NanosecondsOf(const FILETIME& time) {
  constexpr int64_t kFrom1601To1970 = 116444736000000000;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kFrom1601To1970) * 100;
}

FileStatus StatusOf(const HandleInfo& handle) {
  FileStatus status;
  using Type = FileStatus::Type;
  if (handle.IsReparsePoint()) {
    status.type = IsNameSurrogate(handle.reparseTag) ? Type::kSymbolicLink : Type::kOther;
  } else {
    status.type = handle.IsDirectory() ? Type::kDirectory : Type::kRegular;
  }
  const BY_HANDLE_FILE_INFORMATION& info = handle.info;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.modified = NanosecondsOf(info.ftLastWriteTime);
  status.readOnly = handle.IsReadOnly();
  status.mode = status.readOnly ? 0444 : 0666;
  status.links = info.nNumberOfLinks;
  return status;
}

// A DOS name as the system takes it. "" is the current directory. A drive
// letter must be a drive that is there: Windows would answer a missing one
// as a missing path. kNone, or the cause and code of a name refused.
struct WideName {
  std::wstring wide;
  Cause cause = Cause::kNone;
  DWORD code = 0;

  explicit WideName(const char* name) {
    std::string_view text(name);
    if (text.empty()) text = ".";
    if (DriveLength(text) != 0) {
      const wchar_t root[] = {static_cast<wchar_t>(AsciiUpper(text[0])), L':', L'\\', 0};
      if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
        cause = Cause::kInvalidDrive;
        code = ERROR_INVALID_DRIVE;
        return;
      }
    }
    if (!WideFromUtf8(text, &wide)) {
      cause = CauseOfWin32Error(ERROR_NO_UNICODE_TRANSLATION);
      code = ERROR_NO_UNICODE_TRANSLATION;
    }
  }
  bool ok() const { return cause == Cause::kNone; }
  const wchar_t* c_str() const { return wide.c_str(); }
};

// The directory that holds the entry `name` stands for: everything before
// its last component ("." for a bare name, "X:" for a drive's current
// directory, the root for an entry of it).
std::string DirectoryPartOf(std::string_view name) {
  const size_t drive = DriveLength(name);
  size_t last = name.size();
  while (last > drive && !IsSeparator(name[last - 1])) --last;
  if (last == drive) return std::string(name.substr(0, drive)) + ".";
  size_t end = last - 1;
  while (end > drive && IsSeparator(name[end - 1])) --end;
  if (end == drive) return std::string(name.substr(0, drive + 1));  // the root
  return std::string(name.substr(0, end));
}

// Opens an entry to look at it: without access to its data, following a
// reparse point or not. INVALID_HANDLE_VALUE on failure (see GetLastError).
HANDLE OpenEntry(const wchar_t* name, bool followLink) {
  return CreateFileW(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// Whether any entry of that name (in any case) is there; its attributes.
bool EntryExists(const wchar_t* name, DWORD* attributes = nullptr) {
  DWORD found = GetFileAttributesW(name);
  if (attributes != nullptr) *attributes = found;
  return found != INVALID_FILE_ATTRIBUTES;
}

// Opens the directory that holds `name` to look at it, which must be
// there: kNone with the handle in `*opened` (for the caller to close) and
// its identity in `*info`, or why not (a missing directory, or a name that
// is not one, is kPathNotFound).
Result OpenDirectoryOf(Verb verb, const char* name, HANDLE* opened, HandleInfo* info) {
  *opened = INVALID_HANDLE_VALUE;
  WideName entry(name);
  if (!entry.ok()) return Result::Failed(verb, entry.cause, static_cast<int>(entry.code), name);
  WideName directory(DirectoryPartOf(name).c_str());
  if (!directory.ok()) {
    return Result::Failed(verb, directory.cause, static_cast<int>(directory.code), name);
  }
  HANDLE handle = OpenEntry(directory.c_str(), true);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Cause cause = CauseOfWin32Error(error);
    if (cause == Cause::kNotFound) cause = Cause::kPathNotFound;
    return Result::Failed(verb, cause, static_cast<int>(error), name);
  }
  if (!info->Of(handle)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Result::Failed(verb, CauseOfWin32Error(error), static_cast<int>(error), name);
  }
  if (!info->IsDirectory()) {
    CloseHandle(handle);
    return Result::Failed(verb, Cause::kPathNotFound, ERROR_DIRECTORY, name);
  }
  *opened = handle;
  return Result::Ok(verb, name);
}

// The name of the lock of a directory: its volume's serial number and its
// file index; where the file system gives no index, its full path.
std::wstring LockNameOf(HANDLE directory, const HandleInfo& info) {
  wchar_t name[96];
  if (info.info.nFileIndexHigh != 0 || info.info.nFileIndexLow != 0) {
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\pagesort-lock-%08lx-%08lx%08lx",
                  info.info.dwVolumeSerialNumber, info.info.nFileIndexHigh,
                  info.info.nFileIndexLow);
    return name;
  }
  std::wstring path(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(directory, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED);
  path.resize(length < path.size() ? length : 0);
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';  // a backslash would name a namespace
  }
  return L"Global\\pagesort-lock-" + path;
}

}  // namespace

bool WideFromUtf8(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide->data(), length);
  // A NUL inside the text would cut the name short.
  return wide->find(L'\0') == std::wstring::npos;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

Utf8Arguments::Utf8Arguments() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    texts_.push_back(Utf8FromWide(arguments[i]));
  }
  if (arguments != nullptr) LocalFree(arguments);
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

Win32Platform::~Win32Platform() {
  for (OpenFile& file : files_) {
    if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
  }
  Unlock();
}

Win32Platform::OpenFile* Win32Platform::Find(int handle) {
  if (handle < kFirstHandle) return nullptr;
  const size_t index = static_cast<size_t>(handle - kFirstHandle);
  if (index >= files_.size() || files_[index].handle == INVALID_HANDLE_VALUE) return nullptr;
  return &files_[index];
}

int Win32Platform::Keep(HANDLE file, bool writing, DWORD volume, std::string_view name) {
  size_t index = 0;
  while (index < files_.size() && files_[index].handle != INVALID_HANDLE_VALUE) ++index;
  if (index == files_.size()) {
    if (index == kMostHandles) return -1;
    files_.emplace_back();
  }
  files_[index].handle = file;
  files_[index].writing = writing;
  files_[index].volume = volume;
  files_[index].name.assign(name);
  return kFirstHandle + static_cast<int>(index);
}

Result Win32Platform::FailedOn(Verb verb, DWORD error, std::string_view name) const {
  return Result::Failed(verb, CauseOfWin32Error(error), static_cast<int>(error), name);
}

Result Win32Platform::FailedOn(Verb verb, DWORD error, const OpenFile& file) const {
  return FailedOn(verb, error, std::string_view(file.name));
}

Result Win32Platform::Open(const char* name, OpenMode mode, int* handle) {
  *handle = -1;
  const bool writing = mode == OpenMode::kWrite;
  WideName wide(name);
  if (!wide.ok()) return Result::Failed(Verb::kOpen, wide.cause, static_cast<int>(wide.code), name);
  // The entry itself, never what a reparse point stands for. A directory
  // cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: Windows refuses it.
  // Its attributes are read on the handle, for writing too.
  HANDLE file =
      CreateFileW(wide.c_str(), writing ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ,
                  kShareReadAndDelete, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailedOn(Verb::kOpen, GetLastError(), name);
  // Checked on the handle: a file on disk, and for writing one that may be
  // written and has this one name (another may be outside the directory).
  HandleInfo info;
  const bool refused = GetFileType(file) != FILE_TYPE_DISK || !info.Of(file) ||
                       info.IsDirectory() || info.IsReparsePoint() ||
                       (writing && (info.IsReadOnly() || info.info.nNumberOfLinks > 1));
  if (refused) {
    CloseHandle(file);
    return Result::Failed(Verb::kOpen, Cause::kAccessDenied, 0, name);
  }
  *handle = Keep(file, writing, info.info.dwVolumeSerialNumber, name);
  if (*handle < 0) {
    CloseHandle(file);
    return Result::Failed(Verb::kOpen, Cause::kNoHandle, ERROR_TOO_MANY_OPEN_FILES, name);
  }
  return Result::Ok(Verb::kOpen, name);
}

Result Win32Platform::Create(const char* name, const Ownership&, int* handle) {
  *handle = -1;
  WideName wide(name);
  if (!wide.ok()) {
    return Result::Failed(Verb::kCreate, wide.cause, static_cast<int>(wide.code), name);
  }
  // CREATE_NEW makes a new file or nothing, and a link of that name counts
  // as taken. The file gets what the system gives it: Ownership is for
  // systems with owners and modes.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadAndDelete,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows answers a directory of that name as access denied.
    if (error == ERROR_ACCESS_DENIED && EntryExists(wide.c_str())) {
      return Result::Failed(Verb::kCreate, Cause::kExists, ERROR_FILE_EXISTS, name);
    }
    return FailedOn(Verb::kCreate, error, name);
  }
  // A device name (CON, NUL, COM1, ...) opens the device: no file was made.
  HandleInfo info;
  if (GetFileType(file) != FILE_TYPE_DISK || !info.Of(file)) {
    CloseHandle(file);
    return Result::Failed(Verb::kCreate, Cause::kAccessDenied, 0, name);
  }
  *handle = Keep(file, true, info.info.dwVolumeSerialNumber, name);
  if (*handle < 0) {
    CloseHandle(file);
    DeleteFileW(wide.c_str());
    return Result::Failed(Verb::kCreate, Cause::kNoHandle, ERROR_TOO_MANY_OPEN_FILES, name);
  }
  return Result::Ok(Verb::kCreate, name);
}

Result Win32Platform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  OpenFile* file = Find(handle);
  // A handle opened for writing has no read access: no such file to read.
  if (file == nullptr || file->writing) return BadHandle(Verb::kRead);
  // A file on disk delivers fewer bytes than asked only at its end: one
  // read is the answer.
  DWORD n = 0;
  if (!ReadFile(file->handle, buffer, count, &n, nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF) return FailedOn(Verb::kRead, error, *file);
    n = 0;
  }
  *transferred = n;
  return Result::Ok(Verb::kRead, file->name);
}

Result Win32Platform::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  *transferred = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr || !file->writing) return BadHandle(Verb::kWrite);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!WriteFile(file->handle, static_cast<const char*>(data) + done, count - done, &n,
                   nullptr)) {
      // A full disk: the bytes stored so far are the answer, with the reason.
      *transferred = done;
      return FailedOn(Verb::kWrite, GetLastError(), *file);
    }
    if (n == 0) break;
    done += n;
  }
  *transferred = done;
  return Result::Ok(Verb::kWrite, file->name);
}

Result Win32Platform::Truncate(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return BadHandle(Verb::kTruncate);
  // A handle opened for reading cannot change the file.
  if (!file->writing) {
    return Result::Failed(Verb::kTruncate, Cause::kAccessDenied, ERROR_ACCESS_DENIED, file->name);
  }
  if (!SetEndOfFile(file->handle)) return FailedOn(Verb::kTruncate, GetLastError(), *file);
  return Result::Ok(Verb::kTruncate, file->name);
}

Result Win32Platform::Flush(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return BadHandle(Verb::kFlush);
  // A handle opened for reading wrote nothing to flush (and FlushFileBuffers
  // would refuse it); a device or file system without flushing has nothing
  // more to write through.
  if (file->writing && !FlushFileBuffers(file->handle)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
      return FailedOn(Verb::kFlush, error, *file);
    }
  }
  return Result::Ok(Verb::kFlush, file->name);
}

Result Win32Platform::Close(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return BadHandle(Verb::kClose);
  const HANDLE closing = file->handle;
  file->handle = INVALID_HANDLE_VALUE;
  closedName_.swap(file->name);
  // The handle is released even when closing reports a failure.
  if (!CloseHandle(closing)) return FailedOn(Verb::kClose, GetLastError(), closedName_);
  return Result::Ok(Verb::kClose, closedName_);
}

Result Win32Platform::Rename(const char* from, const char* to) {
  WideName source(from), target(to);
  if (!source.ok()) {
    return Result::Failed(Verb::kRename, source.cause, static_cast<int>(source.code), from);
  }
  if (!target.ok()) {
    return Result::Failed(Verb::kRename, target.cause, static_cast<int>(target.code), to);
  }
  if (!EntryExists(source.c_str())) return FailedOn(Verb::kRename, GetLastError(), from);
  // Taken in any case, by the file itself too: Windows would change only
  // the spelling of its name, and that is no rename that never replaces.
  if (EntryExists(target.c_str())) {
    return Result::Failed(Verb::kRename, Cause::kExists, ERROR_ALREADY_EXISTS, to);
  }
  const DWORD missing = GetLastError();
  if (missing == ERROR_PATH_NOT_FOUND) return FailedOn(Verb::kRename, missing, to);
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return Result::Failed(Verb::kRename, Cause::kExists, static_cast<int>(error), to);
    }
    return FailedOn(Verb::kRename, error, from);
  }
  return Result::Ok(Verb::kRename, from);
}

Result Win32Platform::Remove(const char* name) {
  WideName wide(name);
  if (!wide.ok()) {
    return Result::Failed(Verb::kRemove, wide.cause, static_cast<int>(wide.code), name);
  }
  DWORD attributes = 0;
  if (!EntryExists(wide.c_str(), &attributes)) return FailedOn(Verb::kRemove, GetLastError(), name);
  // Our own check of the read-only attribute, as Windows makes it: where
  // the system does not (Wine as root) a read-only file would go. A link
  // is removed itself, whatever it points at.
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (directory || (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    return Result::Failed(Verb::kRemove, Cause::kAccessDenied, 0, name);
  }
  if (!DeleteFileW(wide.c_str())) return FailedOn(Verb::kRemove, GetLastError(), name);
  return Result::Ok(Verb::kRemove, name);
}

Result Win32Platform::Status(const char* name, FileStatus* status, bool followLink) {
  *status = FileStatus();
  WideName wide(name);
  if (!wide.ok()) {
    return Result::Failed(Verb::kStatus, wide.cause, static_cast<int>(wide.code), name);
  }
  HANDLE entry = OpenEntry(wide.c_str(), followLink);
  if (entry == INVALID_HANDLE_VALUE) return FailedOn(Verb::kStatus, GetLastError(), name);
  HandleInfo info;
  const bool known = info.Of(entry);
  const DWORD error = known ? 0 : GetLastError();
  CloseHandle(entry);
  if (!known) return FailedOn(Verb::kStatus, error, name);
  *status = StatusOf(info);
  return Result::Ok(Verb::kStatus, name);
}

Result Win32Platform::Status(int handle, FileStatus* status) {
  *status = FileStatus();
  OpenFile* file = Find(handle);
  if (file == nullptr) return BadHandle(Verb::kStatus);
  HandleInfo info;
  if (!info.Of(file->handle)) return FailedOn(Verb::kStatus, GetLastError(), *file);
  *status = StatusOf(info);
  status->device = file->volume;
  return Result::Ok(Verb::kStatus, file->name);
}

Result Win32Platform::List(const char* directory, std::vector<std::string>* names) {
  names->clear();
  WideName wide(directory);
  if (!wide.ok()) {
    return Result::Failed(Verb::kList, wide.cause, static_cast<int>(wide.code), directory);
  }
  DWORD attributes = 0;
  if (!EntryExists(wide.c_str(), &attributes)) {
    const DWORD error = GetLastError();
    Cause cause = CauseOfWin32Error(error);
    if (cause == Cause::kNotFound) cause = Cause::kPathNotFound;
    return Result::Failed(Verb::kList, cause, static_cast<int>(error), directory);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Result::Failed(Verb::kList, Cause::kPathNotFound, ERROR_DIRECTORY, directory);
  }
  std::wstring pattern = wide.wide;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
      pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The root of an empty drive has no entry at all, not even "." and "..".
    if (error == ERROR_FILE_NOT_FOUND) return Result::Ok(Verb::kList, directory);
    return FailedOn(Verb::kList, error, directory);
  }
  DWORD error = ERROR_NO_MORE_FILES;
  do {
    std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    names->push_back(Utf8FromWide(name));
  } while (FindNextFileW(search, &found) || (error = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    names->clear();
    return FailedOn(Verb::kList, error, directory);
  }
  return Result::Ok(Verb::kList, directory);
}

Result Win32Platform::Lock(const char* name, LockState* state) {
  *state = LockState::kNoLocks;
  HANDLE directory = INVALID_HANDLE_VALUE;
  HandleInfo info;
  Result opened = OpenDirectoryOf(Verb::kLock, name, &directory, &info);
  if (!opened.ok()) return opened;
  const std::wstring lockName = LockNameOf(directory, info);
  CloseHandle(directory);
  if (lock_ != nullptr && lockName == lockName_) {
    // Held already: a mutex is taken again by its own thread, which would
    // only count it twice.
    *state = LockState::kHeld;
    return Result::Ok(Verb::kLock, name);
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, lockName.c_str());
  if (mutex == nullptr) {
    const DWORD error = GetLastError();
    // There, but another user's: their run holds it.
    if (error == ERROR_ACCESS_DENIED) {
      return Result::Failed(Verb::kLock, Cause::kLocked, ERROR_LOCK_VIOLATION, name);
    }
    return FailedOn(Verb::kLock, error, name);
  }
  // WAIT_ABANDONED: a run that held it ended without letting it go (it was
  // killed); the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const DWORD error = waited == WAIT_TIMEOUT ? ERROR_LOCK_VIOLATION : GetLastError();
    CloseHandle(mutex);
    return Result::Failed(Verb::kLock, Cause::kLocked, static_cast<int>(error), name);
  }
  Unlock();
  lock_ = mutex;
  lockName_ = lockName;
  *state = LockState::kHeld;
  return Result::Ok(Verb::kLock, name);
}

void Win32Platform::Unlock() {
  if (lock_ == nullptr) return;
  ReleaseMutex(lock_);
  CloseHandle(lock_);
  lock_ = nullptr;
  lockName_.clear();
}

Result Win32Platform::SyncDirectory(const char* name) {
  // Nothing to write: renames write through and written files are flushed.
  // The directory must be there all the same.
  HANDLE directory = INVALID_HANDLE_VALUE;
  HandleInfo info;
  Result opened = OpenDirectoryOf(Verb::kSyncDirectory, name, &directory, &info);
  if (opened.ok()) CloseHandle(directory);
  return opened;
}

Result Win32Platform::CurrentDirectory(char drive, std::string* path) {
  path->clear();
  std::wstring wide(32768, L'\0');
  DWORD length = 0;
  if (drive == 0) {
    length = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
  } else {
    const char letter = AsciiUpper(drive);
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    if (letter < 'A' || letter > 'Z' || GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
      return Result::Failed(Verb::kCurrentDirectory, Cause::kInvalidDrive, ERROR_INVALID_DRIVE);
    }
    // "X:" alone is that drive's current directory.
    const wchar_t current[] = {static_cast<wchar_t>(letter), L':', 0};
    length = GetFullPathNameW(current, static_cast<DWORD>(wide.size()), wide.data(), nullptr);
  }
  if (length == 0 || length >= wide.size()) {
    return FailedOn(Verb::kCurrentDirectory, GetLastError(), ".");
  }
  wide.resize(length);
  if (wide.starts_with(L"\\\\?\\")) wide.erase(0, 4);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  *path = Utf8FromWide(wide);
  return Result::Ok(Verb::kCurrentDirectory);
}

Result Win32Platform::MayChange(const char* name) {
  WideName wide(name);
  if (!wide.ok()) {
    return Result::Failed(Verb::kAccess, wide.cause, static_cast<int>(wide.code), name);
  }
  HANDLE entry = OpenEntry(wide.c_str(), false);
  if (entry == INVALID_HANDLE_VALUE) return FailedOn(Verb::kAccess, GetLastError(), name);
  HandleInfo info;
  const bool known = info.Of(entry);
  const DWORD error = known ? 0 : GetLastError();
  CloseHandle(entry);
  if (!known) return FailedOn(Verb::kAccess, error, name);
  // The same rule as Remove: a read-only file is refused.
  if (info.IsReadOnly()) return Result::Failed(Verb::kAccess, Cause::kAccessDenied, 0, name);
  // Asked with the access the change needs, and closed at once: nothing is
  // changed. A directory's entries are added and deleted; a file's name
  // goes (delete access, which a program that holds it open without
  // sharing that refuses, as it would refuse the rename) and comes back in
  // its directory.
  auto mayOpen = [](const wchar_t* path, DWORD access, DWORD flags) {
    HANDLE opened = CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(opened);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
  constexpr DWORD kEntries = FILE_ADD_FILE | FILE_DELETE_CHILD;
  if (info.IsDirectory()) {
    if (DWORD refused = mayOpen(wide.c_str(), kEntries, FILE_FLAG_BACKUP_SEMANTICS)) {
      return FailedOn(Verb::kAccess, refused, name);
    }
    return Result::Ok(Verb::kAccess, name);
  }
  if (DWORD refused = mayOpen(wide.c_str(), DELETE, FILE_FLAG_OPEN_REPARSE_POINT)) {
    return FailedOn(Verb::kAccess, refused, name);
  }
  WideName directory(DirectoryPartOf(name).c_str());
  if (directory.ok()) {
    if (DWORD refused = mayOpen(directory.c_str(), kEntries, FILE_FLAG_BACKUP_SEMANTICS)) {
      return FailedOn(Verb::kAccess, refused, name);
    }
  }
  return Result::Ok(Verb::kAccess, name);
}

uint32_t Win32Platform::CurrentUser() {
  return 0;
}

std::string SystemWords(int code) {
  if (code == 0) return std::string();
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (length == 0 || words == nullptr) return "Windows error " + std::to_string(code);
  std::wstring text(words, length);
  LocalFree(words);
  // As strerror gives them, to stand inside a line: without the line end
  // and the full stop that the system's sentences end with.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (!text.empty() && text.back() == L'.') text.pop_back();
  return Utf8FromWide(text);
}

}  // namespace platform
