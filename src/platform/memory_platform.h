// MemoryPlatform: a complete Platform in memory for one directory, the
// current one, that knows what each request has made durable, for tests that
// ask what a crash at any moment of a run would leave on disk.
//
// Every request answers as PosixPlatform answers on a real directory: the
// same DOS errors and extended errors, the same DOS-name rules (an existing
// entry is found whatever its case: the exact spelling first, else the first
// entry equal to it ignoring ASCII case, in directory order; a new file gets
// the spelling given), the same refusals (read-only files, directories,
// renames onto an existing name). There is nothing below the directory:
//   - Names are entries of the current directory, with or without a "C:"
//     drive; another drive answers 15. A name with a directory part answers
//     3 (path not found), and so do ListNames and LockDirectory of anything
//     but the current directory ("", ".", or a directory entry for
//     ListNames, which lists nothing inside it). "", "." and ".." name the
//     directory itself: an existing directory that no file request may open,
//     delete or rename.
//   - Directory order is creation order; a name that Rename
//     gives goes to the end, as a new entry.
//   - Permissions: a fixed umask of 022. Create makes files of mode 0644
//     (0666 less the umask), CreateNew the mode given less the umask. A file
//     whose owner write bit is clear is read-only.
//   - A file loaded with a backing path reads its bytes from that real
//     file, at the time a request reads them, until it is changed.
//   - Identity: each file is an inode with a number, the time of its last
//     change (a counter that every change of data moves on), an owner and a
//     group; new files belong to the platform's user (SetUser), who may give
//     a file to anyone (as root may). Every name is the file itself: there
//     are no links.
//   - Handles are small numbers from 5 up, the lowest free one first. Device
//     failures, interrupted calls and short writes do not happen here; wrap
//     the platform in a FaultInjector for those.
//
// The sync model. Each file is an inode with its current bytes and its
// durable bytes, the bytes as of its last Commit; the directory has its
// entries (name -> inode) and its durable entries, as of the last
// CommitDirectory. Files present at construction or Load are durable, and so
// are their names; a file created later is durable as empty (data never
// synced is not on disk) and its name only once its directory is committed.
// Rename, Delete, Create and CreateNew change the entries only. An
// inode lives as long as an entry, a durable entry or an open handle names
// it, as on POSIX: a file open while renamed or deleted keeps its data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The user (and group) a MemoryPlatform works as, and owns its files by,
// unless told otherwise.
inline constexpr uint32_t kMemoryUser = 1000;

// One directory entry as a test sees it. Two images are equal when their
// names, bytes, modes and kinds are: the identity (inode, time of change)
// and the owner are carried, for a crash and a reload keep them, but not
// compared.
struct FileImage {
  std::string name;
  std::string bytes;
  uint32_t mode = 0644;  // permission bits; owner write bit clear = read-only
  bool directory = false;
  uint64_t inode = 0;    // 0: a new inode when loaded
  int64_t modified = 0;  // 0: the time of loading
  uint32_t owner = kMemoryUser;
  uint32_t group = kMemoryUser;
  // The path of a real file whose bytes these are, read only where a request
  // reads them, so that a copy of a directory costs no memory for its
  // bytes; "" when `bytes` holds them. (A file that is changed is read
  // whole first.)
  std::string backing = {};
  bool operator==(const FileImage& other) const {
    return name == other.name && bytes == other.bytes && mode == other.mode &&
           directory == other.directory;
  }
};
// The entries of the directory, in directory order.
using DirectoryImage = std::vector<FileImage>;

// What a crash at this instant would leave.
enum class CrashKind : uint8_t {
  kKilled,      // the process killed: the kernel keeps every name and byte
  kNamesKept,   // every name change kept, each file's bytes as of its last Commit
  kSyncedOnly,  // names as of the last CommitDirectory, bytes as of each last Commit
};

class MemoryPlatform final : public Platform {
 public:
  explicit MemoryPlatform(DirectoryImage image = {});
  ~MemoryPlatform() override;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  // The directory becomes `image`, everything durable, as a machine started
  // again after a crash finds it: all handles closed, no lock of ours held,
  // the call count back at 0. Names must be distinct (a later duplicate is
  // dropped). The observer, the lock held elsewhere and the current
  // directory stay as set.
  void Load(const DirectoryImage& image);
  // Adds an empty directory entry, durable at once (for setting up a test).
  void AddDirectory(std::string name, uint32_t mode = 0755);
  // Gives the file `name` (exactly that spelling) the bytes and the mode,
  // durable at once, as another program writing it would (for setting up a
  // test): an existing entry keeps its place and its open handles, a new
  // one goes to the end.
  void PutFile(std::string_view name, std::string_view bytes, uint32_t mode = 0644);

  // The bytes of the file `name` (exactly that spelling) now; nullopt when
  // there is no such file.
  std::optional<std::string> FileBytes(std::string_view name) const;

  // The current state of the directory (the same as CrashImage(kKilled)).
  DirectoryImage Image() const;
  DirectoryImage CrashImage(CrashKind kind) const;

  // Called at the start of every counted request (the kinds the fault
  // injector counts), before it changes anything, with CallCount() already
  // counting it: a crash simulator takes its images there. The observer may
  // read the platform but must not call it.
  void SetBeforeCall(std::function<void()> observer);
  // Counted requests since construction or the last Load.
  uint32_t CallCount() const { return calls_; }

  // The user the platform works as: CurrentUser, and the owner of the files
  // it creates from now on.
  void SetUser(uint32_t user) { user_ = user; }

  // Tests: with true, LockDirectory answers as when another run holds the
  // lock (unless this platform holds it already).
  void SetLockedElsewhere(bool held) { lockedElsewhere_ = held; }
  // Whether LockDirectory holds the lock now.
  bool HoldsLock() const { return lockHeld_; }
  // What GetCurrentDirectory answers: from the root, '\\' separated, without
  // drive or leading backslash; "MENU" unless set.
  void SetCurrentDirectory(std::string directory) { currentDirectory_ = std::move(directory); }

  DosError FindFirst(const char* pattern, uint8_t attributeMask) override;
  DosError Delete(const char* name) override;
  DosError Rename(const char* oldName, const char* newName) override;
  DosError GetAttributes(const char* name, uint8_t* attributes) override;
  DosError Open(const char* name, Access access, int* handle) override;
  DosError Create(const char* name, int* handle) override;
  DosError CreateNew(const char* name, uint32_t mode, int* handle) override;
  DosError Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) override;
  DosError Write(int handle, const void* data, uint32_t count, uint32_t* transferred) override;
  DosError Close(int handle) override;
  DosError Commit(int handle) override;
  DosError CommitDirectory(const char* name) override;
  DosError ListNames(const char* directory, std::vector<std::string>* names) override;
  DosError LockDirectory(const char* name, bool* locked) override;
  void UnlockDirectory() override { lockHeld_ = false; }
  DosError GetStatus(const char* name, FileStatus* status) override;
  DosError SetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) override;
  uint32_t CurrentUser() override { return user_; }
  void DiskReset() override {}
  ExtendedError GetExtendedError() override { return ExtendedError{extended_}; }
  Version SystemVersion() override { return Version{5, 0}; }
  DosError GetCurrentDirectory(uint8_t drive, std::string* directory) override;
  uint8_t CurrentDrive() override { return 2; }

 private:
  struct Inode {
    Inode() = default;
    ~Inode();
    Inode(const Inode&) = delete;
    Inode& operator=(const Inode&) = delete;
    // The bytes, read in from the backing file first if they are there.
    std::string& Data();
    uint64_t Size() const { return backing.empty() ? data.size() : backingSize; }
    // Reads from the backing file at `at`; false when it cannot be read.
    bool ReadBacking(uint64_t at, void* buffer, uint32_t count, uint32_t* transferred);

    std::string data;
    std::string durable;
    std::string backing;  // the real file the bytes are in, while unchanged
    uint64_t backingSize = 0;
    int backingFd = -1;
    uint32_t mode = 0644;
    bool directory = false;
    uint64_t number = 0;
    int64_t modified = 0;
    uint32_t owner = kMemoryUser;
    uint32_t group = kMemoryUser;
  };
  struct Entry {
    std::string name;
    std::shared_ptr<Inode> inode;
  };
  struct OpenFile {
    std::shared_ptr<Inode> inode;  // nullptr: the handle is free
    size_t position = 0;
    bool readable = false;
    bool writable = false;
  };
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  void BeginCall();
  // A new inode, numbered and timed, of the platform's user.
  std::shared_ptr<Inode> NewInode();
  // The data of `inode` changed now.
  void Touch(Inode& inode) { inode.modified = ++clock_; }
  DosError Succeed();
  DosError Fail(DosError error, uint16_t extended = 0);
  size_t Find(std::string_view name) const;
  DosError NewHandle(const std::shared_ptr<Inode>& inode, bool readable, bool writable,
                     int* handle);
  OpenFile* Handle(int handle);
  // The rename of entry `from` to `name`.
  void MoveEntry(size_t from, std::string name);
  static DirectoryImage ImageOf(const std::vector<Entry>& entries, bool durableBytes);

  std::vector<Entry> entries_;
  std::vector<Entry> durableEntries_;
  std::vector<OpenFile> handles_;  // handle 5 + i
  std::function<void()> observer_;
  std::string currentDirectory_ = "MENU";
  uint32_t calls_ = 0;
  uint64_t nextInode_ = 1;
  int64_t clock_ = 0;
  uint32_t user_ = kMemoryUser;
  uint16_t extended_ = 0;
  bool lockHeld_ = false;
  bool lockedElsewhere_ = false;
};

}  // namespace platform
