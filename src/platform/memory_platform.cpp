/*
 * Answers file requests from a list of entries kept in memory. A counted request passes BeginCall,
 * takes its name apart with ParseName or looks its handle up with Handle, and leaves through
 * Succeed or Fail, which also set the extended error. Current entries, durable entries and open
 * handles share their inodes through shared_ptr, so bytes written through a handle show at once
 * under the file's name. Committing copies either one inode's bytes or the whole entry list into
 * its durable counterpart, and CrashImage combines those copies. Bytes of a file loaded with a
 * backing path stay in the real file until Data() brings them in.
 */
#include "platform/memory_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos_names.h"

namespace platform {

namespace {

// DOS gives handles 0 to 4 to its standard devices, so files start after them.
constexpr int kFirstHandle = 5;
constexpr int kHandleLimit = 1024;  // handles 5 to 1023, as a process's descriptors
constexpr uint32_t kUmask = 022;
constexpr size_t kLongestEntryName = 255;

// A DOS name taken apart: an entry of the directory, the directory itself,
// or the answer for a name that names neither.
struct Name {
  DosError error = kNoError;
  bool itself = false;         // "", "." or ".." after the drive
  bool directoryPart = false;  // answered 3 for a separator in it
  std::string_view entry;
};

// The drive is judged first, so a bad drive wins over a bad path. "C:A.TXT" gives the entry
// "A.TXT", and "C:." gives the directory itself. The entry is a view that owns nothing, so callers
// copy it into a std::string before storing it.
Name ParseName(const char* dosName) {
  Name name;
  name.error = DriveError(dosName);
  if (name.error != kNoError) return name;
  std::string_view rest = WithoutDrive(dosName);
  if (HasDirectoryPart(rest)) {
    name.error = kPathNotFound;
    name.directoryPart = true;
  } else if (rest.empty() || rest == "." || rest == "..") {
    name.itself = true;
  } else if (rest.size() > kLongestEntryName && !HasWildcard(rest)) {
    name.error = kPathNotFound;  // longer than any entry name can be
  } else {
    // A pattern with wildcards comes here at any length, because FindFirst compares it with each
    // entry instead of looking it up.
    name.entry = rest;
  }
  return name;
}

// Plain files fit every mask; the directory bit only adds directories to the search and does not
// leave files out.
bool FitsMask(bool directory, uint8_t attributeMask) {
  return !directory || (attributeMask & kAttrDirectory) != 0;
}

// Only the owner's write bit counts: 0466 is read-only although group and others may write.
bool IsReadOnly(uint32_t mode) {
  return (mode & 0200) == 0;
}

}  // namespace

// Runs when the last entry, durable entry or handle lets go of the inode. The descriptor has this
// one owner because inodes cannot be copied.
MemoryPlatform::Inode::~Inode() {
  if (backingFd >= 0) close(backingFd);
}

// The real file is opened at the first read and stays open for later ones. pread takes its own
// offset, so several handles on one inode do not disturb each other. Reading at or past the end
// succeeds with 0 bytes; on failure *transferred stays 0, even if earlier rounds got some bytes.
bool MemoryPlatform::Inode::ReadBacking(uint64_t at, void* buffer, uint32_t count,
                                        uint32_t* transferred) {
  *transferred = 0;
  if (backingFd < 0) backingFd = open(backing.c_str(), O_RDONLY | O_CLOEXEC);
  if (backingFd < 0) return false;
  uint32_t done = 0;
  // The size noted at Load is the limit, so later growth of the real file is not seen. With
  // backingSize 10, at 8 and count 5, one round asks for min(5, 2) = 2 bytes and the loop ends.
  while (done < count && at + done < backingSize) {
    ssize_t n = pread(backingFd, static_cast<char*>(buffer) + done,
                      std::min<uint64_t>(count - done, backingSize - at - done),
                      static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The real file has become shorter than at Load; without this exit the loop would never end.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *transferred = done;
  return true;
}

// After the first call the bytes live in memory and the real file is not read again. Whoever
// changes the bytes must get them through here, or Read would go on answering from the backing
// file.
std::string& MemoryPlatform::Inode::Data() {
  if (!backing.empty()) {
    data.assign(backingSize, '\0');
    uint32_t got = 0;
    for (uint64_t at = 0; at < backingSize; at += got) {
      // Pieces of at most 1 MiB keep the count within uint32_t: a file of 2.5 MiB takes three
      // reads.
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(backingSize - at, 1 << 20));
      if (!ReadBacking(at, data.data() + at, piece, &got) || got == 0) {
        // Keeps what was read up to the failure and drops the zero bytes filled in for the rest.
        data.resize(at);
        break;
      }
    }
    // The loaded bytes count as durable. The copy is made before the caller gets the reference, so
    // its changes reach only `data`.
    durable = data;
    backing.clear();
  }
  return data;
}

// The clock moves on for each new inode, so a later creation has a later time. A number is used up
// even if the caller then finds no free handle.
std::shared_ptr<MemoryPlatform::Inode> MemoryPlatform::NewInode() {
  auto inode = std::make_shared<Inode>();
  inode->number = nextInode_++;
  inode->modified = ++clock_;
  inode->owner = inode->group = user_;
  return inode;
}

MemoryPlatform::MemoryPlatform(DirectoryImage image) {
  Load(image);
}

MemoryPlatform::~MemoryPlatform() = default;

void MemoryPlatform::Load(const DirectoryImage& image) {
  handles_.clear();
  entries_.clear();
  entries_.reserve(image.size());
  for (const FileImage& file : image) {
    if (std::any_of(entries_.begin(), entries_.end(),
                    [&file](const Entry& entry) { return entry.name == file.name; })) {
      continue;
    }
    auto inode = NewInode();
    if (!file.directory && file.backing.empty()) inode->data = inode->durable = file.bytes;
    struct stat real;
    // If stat fails, backing stays empty and the file is loaded with no bytes.
    if (!file.directory && !file.backing.empty() && stat(file.backing.c_str(), &real) == 0) {
      inode->backing = file.backing;
      inode->backingSize = static_cast<uint64_t>(real.st_size);
    }
    inode->mode = file.mode;
    inode->directory = file.directory;
    // A file keeps its identity across a crash and a reload.
    if (file.inode != 0) inode->number = file.inode;
    if (file.modified != 0) inode->modified = file.modified;
    inode->owner = file.owner;
    inode->group = file.group;
    // Files created later get higher numbers and times than this one. With nextInode_ at 1 and a
    // file numbered 40, NewInode raises it to 2 and max(2, 41) makes it 41.
    nextInode_ = std::max(nextInode_, inode->number + 1);
    clock_ = std::max(clock_, inode->modified);
    entries_.push_back(Entry{file.name, std::move(inode)});
  }
  // Copies names and pointers, not bytes. Both lists lead to the same inodes, so what is not yet
  // committed is held back only by each inode's own durable bytes.
  durableEntries_ = entries_;
  calls_ = 0;
  extended_ = 0;
  lockHeld_ = false;
}

void MemoryPlatform::AddDirectory(std::string name, uint32_t mode) {
  auto inode = NewInode();
  inode->mode = mode;
  inode->directory = true;
  // The name is copied here and moved on the next line; both lists must share the one inode.
  entries_.push_back(Entry{name, inode});
  durableEntries_.push_back(Entry{std::move(name), std::move(inode)});
}

void MemoryPlatform::PutFile(std::string_view name, std::string_view bytes, uint32_t mode) {
  auto named = [name](const Entry& entry) { return entry.name == name; };
  auto at = std::find_if(entries_.begin(), entries_.end(), named);
  std::shared_ptr<Inode> inode;
  if (at != entries_.end() && !at->inode->directory) {
    inode = at->inode;
  } else {
    // A new entry, durable at once; one of the name that was not a file
    // goes first.
    if (at != entries_.end()) entries_.erase(at);
    // The durable list may still hold this name after a Delete or Rename that was not committed;
    // leaving it would put the name there twice.
    std::erase_if(durableEntries_, named);
    inode = NewInode();
    entries_.push_back(Entry{std::string(name), inode});
    durableEntries_.push_back(Entry{std::string(name), inode});
  }
  inode->data = inode->durable = std::string(bytes);
  inode->mode = mode;
  Touch(*inode);
}

std::optional<std::string> MemoryPlatform::FileBytes(std::string_view name) const {
  for (const Entry& entry : entries_) {
    // The const of this method does not reach through the shared_ptr, so Data() may read a backed
    // file into memory here.
    if (entry.name == name && !entry.inode->directory) return entry.inode->Data();
  }
  return std::nullopt;
}

DirectoryImage MemoryPlatform::ImageOf(const std::vector<Entry>& entries, bool durableBytes) {
  DirectoryImage image;
  image.reserve(entries.size());
  for (const Entry& entry : entries) {
    Inode& inode = *entry.inode;
    // Called for its effect: a backed inode has both `data` and `durable` empty until its bytes
    // are read in. The image carries the bytes themselves and no backing path.
    inode.Data();
    image.push_back(FileImage{entry.name, durableBytes ? inode.durable : inode.data, inode.mode,
                              inode.directory, inode.number, inode.modified, inode.owner,
                              inode.group});
  }
  return image;
}

DirectoryImage MemoryPlatform::Image() const {
  return ImageOf(entries_, false);
}

// After Create of "A" and a Write of 3 bytes with no commit, kKilled shows "A" with 3 bytes,
// kNamesKept shows "A" empty, and kSyncedOnly has no "A". Commit alone gives kNamesKept the 3
// bytes; kSyncedOnly also needs CommitDirectory.
DirectoryImage MemoryPlatform::CrashImage(CrashKind kind) const {
  switch (kind) {
    case CrashKind::kKilled:
      return ImageOf(entries_, false);
    case CrashKind::kNamesKept:
      return ImageOf(entries_, true);
    case CrashKind::kSyncedOnly:
      return ImageOf(durableEntries_, true);
  }
  return {};
}

void MemoryPlatform::SetBeforeCall(std::function<void()> observer) {
  observer_ = std::move(observer);
}

// A request made from the observer would come back here and call the observer again without end.
void MemoryPlatform::BeginCall() {
  ++calls_;
  if (observer_) observer_();
}

DosError MemoryPlatform::Succeed() {
  extended_ = 0;
  return kNoError;
}

// Without an extended code of its own, the DOS error serves as both. LockDirectory passes one, so
// its caller gets kAccessDenied while GetExtendedError tells of a lock violation.
DosError MemoryPlatform::Fail(DosError error, uint16_t extended) {
  extended_ = extended != 0 ? extended : error;
  return error;
}

// The scan goes on after a variant because the exact spelling may come later. With entries
// "menu.dat" and "MENU.DAT", "MENU.DAT" gives index 1 and "Menu.Dat" gives 0. The index holds only
// until entries_ changes.
size_t MemoryPlatform::Find(std::string_view name) const {
  size_t variant = kNotFound;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
    if (variant == kNotFound && EqualIgnoringCase(entries_[i].name, name)) variant = i;
  }
  return variant;
}

DosError MemoryPlatform::NewHandle(const std::shared_ptr<Inode>& inode, bool readable,
                                   bool writable, int* handle) {
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].inode != nullptr) ++slot;
  // There are 1024 - 5 = 1019 slots, so the last one, slot 1018, is handle 1023.
  if (slot >= static_cast<size_t>(kHandleLimit - kFirstHandle)) return Fail(kNoHandleLeft);
  // Growing may move the elements, so a pointer from Handle must not be kept across the opening of
  // another file.
  if (slot == handles_.size()) handles_.emplace_back();
  handles_[slot] = OpenFile{inode, 0, readable, writable};
  *handle = kFirstHandle + static_cast<int>(slot);
  return Succeed();
}

// Answers nullptr for numbers below 5, -1 included, for slots never used and for closed handles.
MemoryPlatform::OpenFile* MemoryPlatform::Handle(int handle) {
  if (handle < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(handle - kFirstHandle);
  if (slot >= handles_.size() || handles_[slot].inode == nullptr) return nullptr;
  return &handles_[slot];
}

void MemoryPlatform::MoveEntry(size_t from, std::string name) {
  // The erase destroys the entry, so the inode needs this second owner to live until it is pushed
  // again.
  std::shared_ptr<Inode> inode = entries_[from].inode;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
  entries_.push_back(Entry{std::move(name), std::move(inode)});
}

DosError MemoryPlatform::FindFirst(const char* pattern, uint8_t attributeMask) {
  BeginCall();
  Name name = ParseName(pattern);
  if (name.error != kNoError) return Fail(name.error);
  // The directory itself is found only when the mask asks for directories.
  if (name.itself) return FitsMask(true, attributeMask) ? Succeed() : Fail(kFileNotFound);
  if (HasWildcard(name.entry)) {
    for (const Entry& entry : entries_) {
      if (DosPatternMatches(name.entry, entry.name) &&
          FitsMask(entry.inode->directory, attributeMask)) {
        return Succeed();
      }
    }
    return Fail(kFileNotFound);
  }
  size_t at = Find(name.entry);
  if (at == kNotFound || !FitsMask(entries_[at].inode->directory, attributeMask)) {
    return Fail(kFileNotFound);
  }
  return Succeed();
}

DosError MemoryPlatform::Delete(const char* name) {
  BeginCall();
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  if (parsed.itself) return Fail(kAccessDenied);
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Fail(kFileNotFound);
  const Inode& inode = *entries_[at].inode;
  if (inode.directory || IsReadOnly(inode.mode)) return Fail(kAccessDenied);
  // Only the name goes. If no durable entry or handle shares the inode, it dies here, and the
  // reference `inode` must not be used afterwards.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return Succeed();
}

DosError MemoryPlatform::Rename(const char* oldName, const char* newName) {
  BeginCall();
  // Both drives are checked before any lookup, so a bad drive in the new name is reported even
  // when the old file is missing. Other errors in the new name come only after the old one is
  // found.
  if (DosError error = DriveError(oldName)) return Fail(error);
  if (DosError error = DriveError(newName)) return Fail(error);
  Name from = ParseName(oldName);
  if (from.error != kNoError) return Fail(from.error);
  if (from.itself) return Fail(kAccessDenied);
  size_t at = Find(from.entry);
  if (at == kNotFound) return Fail(kFileNotFound);
  Name to = ParseName(newName);
  if (to.error != kNoError) return Fail(to.error);
  // Never onto an existing name in any case, the file's own included.
  if (to.itself || Find(to.entry) != kNotFound) return Fail(kAccessDenied);
  MoveEntry(at, std::string(to.entry));
  return Succeed();
}

DosError MemoryPlatform::GetAttributes(const char* name, uint8_t* attributes) {
  // The attribute byte is what the entry's status says (the request is
  // counted once, as GetStatus).
  *attributes = 0;
  FileStatus status;
  if (DosError error = GetStatus(name, &status)) return error;
  // A file of mode 0444 gives archive plus read-only; the directory itself has mode 0755 and gives
  // the directory bit alone.
  const bool directory = status.type == FileStatus::Type::kDirectory;
  *attributes = directory ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(status.mode)) *attributes |= kAttrReadOnly;
  return Succeed();
}

DosError MemoryPlatform::Open(const char* name, Access access, int* handle) {
  BeginCall();
  *handle = -1;
  const bool writing = access == Access::kWrite;
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  if (parsed.itself) return Fail(kAccessDenied);
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Fail(kFileNotFound);
  const std::shared_ptr<Inode>& inode = entries_[at].inode;
  if (inode->directory || (writing && IsReadOnly(inode->mode))) return Fail(kAccessDenied);
  // Such a handle either reads or writes, while Create and CreateNew give handles that do both.
  // Opening for writing starts at position 0 and keeps the bytes.
  return NewHandle(inode, !writing, writing, handle);
}

DosError MemoryPlatform::Create(const char* name, int* handle) {
  BeginCall();
  *handle = -1;
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  if (parsed.itself) return Fail(kAccessDenied);
  size_t at = Find(parsed.entry);
  if (at != kNotFound) {
    // An existing file (in any case) is emptied and keeps its mode.
    std::shared_ptr<Inode> inode = entries_[at].inode;
    if (inode->directory || IsReadOnly(inode->mode)) return Fail(kAccessDenied);
    // The handle comes first, so a file is not emptied when no handle is left.
    DosError error = NewHandle(inode, true, true, handle);
    if (error == kNoError) {
      // Data() must come before the clearing: it ends the use of a backing file and saves its
      // bytes as durable. Until a Commit, a crash image with durable bytes still shows the old
      // content.
      inode->Data().clear();
      Touch(*inode);
    }
    return error;
  }
  auto inode = NewInode();
  inode->mode = 0666 & ~kUmask;
  DosError error = NewHandle(inode, true, true, handle);
  // The entry is added only once a handle exists, so a failed Create leaves no name behind.
  if (error == kNoError) entries_.push_back(Entry{std::string(parsed.entry), std::move(inode)});
  return error;
}

DosError MemoryPlatform::CreateNew(const char* name, uint32_t mode, int* handle) {
  BeginCall();
  *handle = -1;
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  if (parsed.itself || Find(parsed.entry) != kNotFound) {
    return Fail(kAccessDenied, kExtendedFileExists);
  }
  auto inode = NewInode();
  // Bits above the permissions are dropped first: 0100660 becomes 0660, and less the umask 0640.
  inode->mode = mode & 07777 & ~kUmask;
  // The handle may write even if the mode is read-only, such as 0444; the mode counts only when
  // the file is opened again.
  DosError error = NewHandle(inode, true, true, handle);
  if (error == kNoError) entries_.push_back(Entry{std::string(parsed.entry), std::move(inode)});
  return error;
}

DosError MemoryPlatform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  BeginCall();
  *transferred = 0;
  OpenFile* file = Handle(handle);
  if (file == nullptr || !file->readable) return Fail(kInvalidHandle);
  // Reads straight from the real file, so that reading does not bring the whole of it into memory.
  // A failed read leaves the position where it was.
  if (!file->inode->backing.empty()) {
    if (!file->inode->ReadBacking(file->position, buffer, count, transferred)) {
      return Fail(kAccessDenied);
    }
    file->position += *transferred;
    return Succeed();
  }
  const std::string& data = file->inode->data;
  // The position can lie past the end after another handle cut the file; a plain subtraction would
  // then wrap to a huge count. Such a read succeeds with 0 bytes.
  size_t available = file->position < data.size() ? data.size() - file->position : 0;
  size_t n = std::min<size_t>(count, available);
  if (n > 0) std::memcpy(buffer, data.data() + file->position, n);
  file->position += n;
  *transferred = static_cast<uint32_t>(n);
  return Succeed();
}

DosError MemoryPlatform::Write(int handle, const void* data, uint32_t count,
                               uint32_t* transferred) {
  BeginCall();
  *transferred = 0;
  OpenFile* file = Handle(handle);
  if (file == nullptr) return Fail(kInvalidHandle);
  if (!file->writable) {
    // As on Linux: write(2) on a handle opened for reading is EBADF, but
    // ftruncate(2) there is EINVAL, which the errno table refuses with 5.
    return Fail(count == 0 ? kAccessDenied : kInvalidHandle);
  }
  std::string& bytes = file->inode->Data();
  Touch(*file->inode);
  if (count == 0) {
    // Cuts at the position, or fills up to it with zero bytes.
    bytes.resize(file->position);
    return Succeed();
  }
  // With position 8, count 4 and 10 bytes present, the file grows to 12. If another handle emptied
  // it meanwhile, bytes 0 to 7 become zero.
  if (file->position + count > bytes.size()) bytes.resize(file->position + count);
  std::memcpy(bytes.data() + file->position, data, count);
  file->position += count;
  *transferred = count;
  return Succeed();
}

// The slot is emptied but stays in the vector, so other handles keep their numbers and NewHandle
// can reuse it. Closing commits nothing.
DosError MemoryPlatform::Close(int handle) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return Fail(kInvalidHandle);
  *file = OpenFile{};
  return Succeed();
}

DosError MemoryPlatform::Commit(int handle) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return Fail(kInvalidHandle);
  // Takes all bytes of the inode, those written through other handles included. A handle opened
  // for reading will do.
  file->inode->durable = file->inode->Data();
  return Succeed();
}

DosError MemoryPlatform::CommitDirectory(const char* name) {
  BeginCall();
  // Whatever the entry, its directory is this one.
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  // Takes over every pending name change, whichever name was given; that name need not exist.
  // Files never committed themselves stay empty in a kSyncedOnly image.
  durableEntries_ = entries_;
  return Succeed();
}

DosError MemoryPlatform::ListNames(const char* directory, std::vector<std::string>* names) {
  BeginCall();
  names->clear();
  Name parsed = ParseName(directory);
  if (parsed.error != kNoError) return Fail(parsed.error);
  // ParseName counts ".." as the directory itself, so it must be refused before the branch that
  // lists the entries.
  if (WithoutDrive(directory) == "..") return Fail(kPathNotFound);  // nothing above this directory
  if (parsed.itself) {
    names->reserve(entries_.size());
    for (const Entry& entry : entries_) names->push_back(entry.name);
    return Succeed();
  }
  // A directory entry is empty; anything else is no directory.
  size_t at = Find(parsed.entry);
  if (at == kNotFound || !entries_[at].inode->directory) return Fail(kPathNotFound);
  return Succeed();
}

DosError MemoryPlatform::LockDirectory(const char* name, bool* locked) {
  BeginCall();
  *locked = false;
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  // A lock already held is tested first, so asking again succeeds even when lockedElsewhere_ is
  // set. Locks are not counted: one UnlockDirectory gives it up.
  if (!lockHeld_ && lockedElsewhere_) return Fail(kAccessDenied, kExtendedLockViolation);
  lockHeld_ = true;
  *locked = true;
  return Succeed();
}

DosError MemoryPlatform::GetStatus(const char* name, FileStatus* status) {
  BeginCall();
  *status = FileStatus();
  Name parsed = ParseName(name);
  if (parsed.error != kNoError) return Fail(parsed.error);
  // Device, inode, size and time keep the defaults of FileStatus here, as the directory has no
  // inode of its own.
  if (parsed.itself) {
    status->type = FileStatus::Type::kDirectory;
    status->owner = status->group = user_;
    status->mode = 0755;
    return Succeed();
  }
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Fail(kFileNotFound);
  const Inode& inode = *entries_[at].inode;
  status->type = inode.directory ? FileStatus::Type::kDirectory : FileStatus::Type::kRegular;
  status->device = 1;
  status->inode = inode.number;
  // Size() answers from the size noted at Load for a backed file, so its bytes are not read in.
  status->size = inode.Size();
  status->modified = inode.modified;
  status->owner = inode.owner;
  status->group = inode.group;
  status->mode = inode.mode;
  return Succeed();
}

DosError MemoryPlatform::SetOwnerAndMode(int handle, uint32_t owner, uint32_t group,
                                         uint32_t mode) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return Fail(kInvalidHandle);
  file->inode->owner = owner;
  file->inode->group = group;
  // No umask applies here, unlike in CreateNew. Owner, group and mode have no durable copy, so
  // crash images show them without a Commit; handles already open keep their rights.
  file->inode->mode = mode & 07777;
  return Succeed();
}

DosError MemoryPlatform::GetCurrentDirectory(uint8_t drive, std::string* directory) {
  BeginCall();
  directory->clear();
  // Drives count from 1 here, with 0 for the current one, so 3 is C:, the drive that CurrentDrive,
  // counting from 0, answers as 2.
  if (drive != 0 && drive != 3) return Fail(kInvalidDrive);
  *directory = currentDirectory_;
  return Succeed();
}

}  // namespace platform
