// MemoryPlatform: a complete Platform in memory for one directory, the
// current one, that knows what each request has made durable, for tests that
// ask what a crash at any moment of a run would leave on disk.
//
// Every request answers as PosixPlatform answers on a real directory (the
// platform contract test holds both to that): the same causes, the same
// DOS-name rules (an existing entry is found whatever its case: the exact
// spelling first, else the first entry equal to it ignoring ASCII case, in
// directory order; a new file gets the spelling given), the same refusals
// (read-only files, directories, renames onto an existing name). There is
// nothing below the directory:
//   - Names are entries of the current directory, with or without a "C:"
//     drive; another drive answers kInvalidDrive. A name with a directory
//     part answers kPathNotFound, and so do List and Lock of anything but
//     the current directory ("", ".", or a directory entry for List, which
//     lists nothing inside it). "", "." and ".." name the directory itself:
//     an existing directory that no file request may open, remove or rename.
//   - Directory order is creation order; a name that Rename gives goes to
//     the end, as a new entry.
//   - Permissions: a fixed umask of 022. Create makes a file of the mode
//     given less the umask, or, giving it away, of exactly the mode given. A
//     file whose owner write bit is clear is read-only.
//   - Identity: each file is an inode with a number, the time of its last
//     change (a counter that every change of data moves on), an owner and a
//     group; new files belong to the platform's user (SetUser), who may give
//     a file to anyone (as root may). Every name is the file itself: there
//     are no links.
//   - Handles are small numbers from 5 up, the lowest free one first. Device
//     failures, interrupted calls and short writes do not happen here; wrap
//     the platform in a FaultInjector for those. A failure carries the
//     errno the kernel would give for it (0 for a rule of the platform's own).
//
// The sync model. Each file is an inode with its current bytes and its
// durable bytes, the bytes as of its last Flush; the directory has its
// entries (name -> inode) and its durable entries, as of the last
// SyncDirectory. Files present at construction or Load are durable, and so
// are their names; a file created later is durable as empty (data never
// synced is not on disk) and its name only once its directory is synced.
// Rename, Remove and Create change the entries only. An inode lives as long
// as an entry, a durable entry or an open handle names it, as on POSIX: a
// file open while renamed or removed keeps its data.
//
// The unordered crash (kAnyNamesKept). A file system that does not write
// its metadata in order (FAT, and others) may keep any of the name changes
// made since the directory was last synced and lose the others. The name
// changes are the creations, renames and removals of entries, each one
// change (a rename is atomic: the file is under its old name or its new
// one). A crash state keeps a subset of them, applied in the order they
// were made to the entries as of the last SyncDirectory, with each file's
// bytes as of its last Flush. A subset is a state only when a real file
// system could leave it, which two rules say:
//   - A file's own changes are kept in their order: a later change of a
//     file only with its earlier ones (a file renamed A to B, then B to C,
//     is under A, B or C, never under two names, and a file created and
//     then renamed is under neither name or one of them).
//   - A name is taken only once it is free: a change that gives a file a
//     name that another file held since the sync (a creation, or a rename
//     onto it, after that name was removed or renamed away, in any letter
//     case) is kept only with the change that freed it. A to B, then C to
//     A: A holds C's file only when B holds A's; a removal of A and a new
//     A: the new file only once the old one is gone.
// So in every state each file is under at most one name, one it had at
// some moment since the sync, each name (in any letter case) names at most
// one file, and a file that had a name at the sync keeps one unless its
// removal is kept. CrashImages lists the states: every subset up to a
// number of changes, a sample beyond (CrashSampling); a subset that breaks
// a rule counts as the state that keeps what it needs as well. The file's
// mode, owner and time are its last ones, as in kNamesKept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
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
  kNamesKept,   // every name change kept, each file's bytes as of its last Flush
  kSyncedOnly,  // names as of the last SyncDirectory, bytes as of each last Flush
  // Any subset of the name changes since the last SyncDirectory kept, in no
  // order, bytes as of each last Flush: one state of many (CrashImages).
  kAnyNamesKept,
};

// Which of the 2^k states of kAnyNamesKept after k name changes CrashImages
// gives: every one while k is at most `everySubsetUpTo`; beyond, those that
// keep none of the changes or all of them, with `oneInOrOut` those that
// keep only one or all but one, and `drawn` more subsets drawn from `seed`
// (each change kept or not as a coin falls), each with what it needs.
struct CrashSampling {
  uint32_t everySubsetUpTo = 12;
  uint32_t drawn = 64;
  bool oneInOrOut = true;
  uint32_t seed = 1;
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
  // What a crash of `kind` leaves; of kAnyNamesKept, the state that keeps
  // every change (the same as kNamesKept).
  DirectoryImage CrashImage(CrashKind kind) const;
  // Every state a crash of `kind` can leave, or for kAnyNamesKept beyond
  // sampling.everySubsetUpTo changes the sample: each subset once, the one
  // that keeps none first and the one that keeps all last (two subsets can
  // leave the same directory: a file created and removed again).
  std::vector<DirectoryImage> CrashImages(CrashKind kind, const CrashSampling& sampling = {}) const;
  // The name changes since the last SyncDirectory (or Load), in order.
  size_t UnsyncedChanges() const { return unsynced_.size(); }
  // The state of kAnyNamesKept that keeps the changes `kept` marks (by
  // their order, UnsyncedChanges() of them), with what they need.
  DirectoryImage CrashImage(const std::vector<bool>& kept) const;
  // Moves on with every change of the directory or of a file (its bytes,
  // durable bytes, mode, owner or time): while it stays, so does every
  // crash image, and a crash simulator need not take them again.
  uint64_t Version() const { return version_; }

  // Called at the start of every request but CurrentUser and Unlock, before
  // it changes anything, with CallCount() already counting it, and once
  // more inside a Create that gives its file away, between the file's
  // making and its owner and mode (two system calls on POSIX): a crash
  // simulator takes its images there. The observer may read the platform
  // but must not call it.
  void SetBeforeCall(std::function<void()> observer);
  // Counted requests since construction or the last Load.
  uint32_t CallCount() const { return calls_; }

  // The user the platform works as: CurrentUser, and the owner of the files
  // it creates from now on.
  void SetUser(uint32_t user) { user_ = user; }

  // Tests: with true, Lock answers as when another run holds the
  // lock (unless this platform holds it already).
  void SetLockedElsewhere(bool held) { lockedElsewhere_ = held; }
  // Whether Lock holds the lock now.
  bool HoldsLock() const { return lockHeld_; }
  // What CurrentDirectory answers: from the root, '\\' separated, without
  // drive or leading backslash; "MENU" unless set.
  void SetCurrentDirectory(std::string directory) { currentDirectory_ = std::move(directory); }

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
  void Unlock() override { lockHeld_ = false; }
  Result SyncDirectory(const char* name) override;
  Result CurrentDirectory(char drive, std::string* path) override;
  Result MayChange(const char* name) override;
  uint32_t CurrentUser() override { return user_; }

 private:
  struct Inode {
    std::string data;
    std::string durable;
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
  // A name change since the last SyncDirectory: `from` (rename, removal)
  // and `to` (creation, rename) are the names it frees and takes; `after`
  // the earlier changes a crash keeps it only with (a file's previous one,
  // the one that freed the name it takes).
  struct NameChange {
    std::string from;
    std::string to;
    std::shared_ptr<Inode> inode;
    std::vector<size_t> after;
  };
  struct OpenFile {
    std::shared_ptr<Inode> inode;  // nullptr: the handle is free
    size_t position = 0;
    bool readable = false;
    bool writable = false;
    std::string name;  // the name it was opened by
  };
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  void BeginCall();
  // A new inode, numbered and timed, of the platform's user.
  std::shared_ptr<Inode> NewInode();
  // The data of `inode` changed now.
  void Touch(Inode& inode) {
    inode.modified = ++clock_;
    ++version_;
  }
  // Records a name change since the last sync (`from` or `to` empty for a
  // creation or a removal).
  void NoteNameChange(std::string from, std::string to, const std::shared_ptr<Inode>& inode);
  // `kept` with every change that a kept one needs kept too.
  std::vector<bool> WithWhatItNeeds(std::vector<bool> kept) const;
  // `kept` less every change that needs one it does not keep.
  std::vector<bool> WithoutWhatLacks(std::vector<bool> kept) const;
  // The entries as of the last sync with the changes `kept` made.
  std::vector<Entry> EntriesKeeping(const std::vector<bool>& kept) const;
  FileStatus StatusOf(const Inode& inode) const;
  size_t Find(std::string_view name) const;
  Result NewHandle(const std::shared_ptr<Inode>& inode, bool readable, bool writable,
                   const char* name, int* handle);
  OpenFile* Handle(int handle);
  // The rename of entry `from` to `name`.
  void MoveEntry(size_t from, std::string name);
  static DirectoryImage ImageOf(const std::vector<Entry>& entries, bool durableBytes);

  std::vector<Entry> entries_;
  std::vector<Entry> durableEntries_;
  std::vector<NameChange> unsynced_;  // since the last SyncDirectory, in order
  std::vector<OpenFile> handles_;     // handle 5 + i
  std::string closedName_;            // the name of the file closed last, for its Result
  std::function<void()> observer_;
  std::string currentDirectory_ = "MENU";
  uint32_t calls_ = 0;
  uint64_t nextInode_ = 1;
  int64_t clock_ = 0;
  uint64_t version_ = 0;
  uint32_t user_ = kMemoryUser;
  bool lockHeld_ = false;
  bool lockedElsewhere_ = false;
};

}  // namespace platform
