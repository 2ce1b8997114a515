/*
 * Keeps one directory in memory as two entry lists, the current one and the one a crash would
 * find, both pointing at shared inodes that hold current and flushed bytes. A request on a named
 * file parses the name, finds its entry and then works on the inode; requests on a handle reach
 * the inode directly, so they go on working after a rename or removal. Creations, renames and
 * removals are also queued with the earlier changes they depend on, until a directory sync empties
 * the queue. Crash images are built by replaying chosen queued changes over the durable list. Each
 * request begins with BeginCall, before it changes anything.
 */
#include "support/memory_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <utility>

#include "platform/dos_names.h"

namespace platform {

namespace {

constexpr int kFirstHandle = 5;
constexpr int kHandleLimit = 1024;  // handles 5 to 1023, as a process's descriptors
constexpr uint32_t kUmask = 022;
constexpr size_t kLongestEntryName = 255;

// A DOS name taken apart: an entry of the directory, the directory itself,
// or the failure of a name that names neither.
struct Name {
  Cause cause = Cause::kNone;
  int code = 0;
  bool itself = false;  // "", "." or ".." after the drive
  std::string_view entry;
};

// Splits off the drive first, so a bad drive wins over any other fault in the name. `entry` is a
// view into `dosName`: it must not outlive the caller's string, and whoever stores it makes a
// std::string of it.
Name ParseName(const char* dosName) {
  Name name;
  if (DriveError(dosName) != kNoError) {
    name.cause = Cause::kInvalidDrive;
    return name;
  }
  std::string_view rest = WithoutDrive(dosName);
  if (HasDirectoryPart(rest)) {
    name.cause = Cause::kPathNotFound;
    name.code = ENOENT;
  } else if (rest.empty() || rest == "." || rest == "..") {
    name.itself = true;
  } else if (rest.size() > kLongestEntryName && !HasWildcard(rest)) {
    name.cause = Cause::kPathNotFound;  // longer than any entry name can be
    name.code = ENAMETOOLONG;
  } else {
    name.entry = rest;
  }
  return name;
}

// Only the owner's write bit counts: 0444 is read-only, 0644 is not, and 0464 is read-only
// although its group may write.
bool IsReadOnly(uint32_t mode) {
  return (mode & 0200) == 0;
}

}  // namespace

// Both counters give 1 at the earliest, so 0 stays free to mean "not given" in a FileImage. Taking
// an inode does not move version_; callers do that once the inode shows in an entry.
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

// The inode and clock counters are not set back, so files made after a reload keep getting fresh
// numbers and later times.
void MemoryPlatform::Load(const DirectoryImage& image) {
  handles_.clear();
  entries_.clear();
  entries_.reserve(image.size());
  for (const FileImage& file : image) {
    // Compares exact spelling: "A" and "a" both load, and Find then prefers the one spelled as
    // asked.
    if (std::any_of(entries_.begin(), entries_.end(),
                    [&file](const Entry& entry) { return entry.name == file.name; })) {
      continue;
    }
    auto inode = NewInode();
    if (!file.directory) inode->data = inode->durable = file.bytes;
    inode->mode = file.mode;
    inode->directory = file.directory;
    // A file keeps its identity across a crash and a reload.
    if (file.inode != 0) inode->number = file.inode;
    if (file.modified != 0) inode->modified = file.modified;
    inode->owner = file.owner;
    inode->group = file.group;
    // Keeps later numbers clear of the loaded ones: a file carrying inode 7 moves the next number
    // to at least 8. The clock below follows the same rule, so a later change is timed after every
    // loaded file.
    nextInode_ = std::max(nextInode_, inode->number + 1);
    clock_ = std::max(clock_, inode->modified);
    entries_.push_back(Entry{file.name, std::move(inode)});
  }
  // Copies the entries but shares the inodes, so a Flush through an open handle shows in both
  // lists.
  durableEntries_ = entries_;
  unsynced_.clear();
  calls_ = 0;
  lockHeld_ = false;
  ++version_;
}

// Puts the same inode in both lists and queues no name change, so the directory is in every crash
// state from the start. The name is not compared with the entries there; give one not yet in use.
void MemoryPlatform::AddDirectory(std::string name, uint32_t mode) {
  auto inode = NewInode();
  inode->mode = mode;
  inode->directory = true;
  entries_.push_back(Entry{name, inode});
  durableEntries_.push_back(Entry{std::move(name), std::move(inode)});
  ++version_;
}

void MemoryPlatform::PutFile(std::string_view name, std::string_view bytes, uint32_t mode) {
  auto named = [name](const Entry& entry) { return entry.name == name; };
  auto at = std::find_if(entries_.begin(), entries_.end(), named);
  std::shared_ptr<Inode> inode;
  if (at != entries_.end() && !at->inode->directory) {
    // Writing into the inode already there, instead of replacing it, is what lets open handles see
    // the new bytes.
    inode = at->inode;
  } else {
    // A new entry, durable at once; one of the name that was not a file
    // goes first.
    if (at != entries_.end()) entries_.erase(at);
    // Runs even when no current entry matched: a file removed since the last sync still has its
    // durable entry, and a kSyncedOnly image would otherwise show the name twice.
    std::erase_if(durableEntries_, named);
    inode = NewInode();
    entries_.push_back(Entry{std::string(name), inode});
    durableEntries_.push_back(Entry{std::string(name), inode});
  }
  inode->data = inode->durable = std::string(bytes);
  inode->mode = mode;
  Touch(*inode);
}

// Matches the exact spelling only, unlike Find, so a test can tell which case a name was stored
// in.
std::optional<std::string> MemoryPlatform::FileBytes(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name && !entry.inode->directory) return entry.inode->data;
  }
  return std::nullopt;
}

// `durableBytes` chooses the bytes alone; mode, time and owner are the inode's present ones in
// either case. The fields are set by position, so they must follow the order in FileImage: owner
// and group have one type, and swapping them would still compile.
DirectoryImage MemoryPlatform::ImageOf(const std::vector<Entry>& entries, bool durableBytes) {
  DirectoryImage image;
  image.reserve(entries.size());
  for (const Entry& entry : entries) {
    const Inode& inode = *entry.inode;
    image.push_back(FileImage{entry.name, durableBytes ? inode.durable : inode.data, inode.mode,
                              inode.directory, inode.number, inode.modified, inode.owner,
                              inode.group});
  }
  return image;
}

DirectoryImage MemoryPlatform::Image() const {
  return ImageOf(entries_, false);
}

DirectoryImage MemoryPlatform::CrashImage(CrashKind kind) const {
  switch (kind) {
    case CrashKind::kKilled:
      return ImageOf(entries_, false);
    case CrashKind::kNamesKept:
    case CrashKind::kAnyNamesKept:
      return ImageOf(entries_, true);
    case CrashKind::kSyncedOnly:
      return ImageOf(durableEntries_, true);
  }
  // Reached only by a value outside the enum.
  return {};
}

// Finds the earlier changes this one depends on and queues it. With A to B as change 0 and C to A
// as change 1, change 1 gets after = {0}, for change 0 freed the name A. The indices stay good
// because unsynced_ is only appended to or cleared whole. One index may come twice (A to B, then B
// to A), which does no harm.
void MemoryPlatform::NoteNameChange(std::string from, std::string to,
                                    const std::shared_ptr<Inode>& inode) {
  NameChange change{std::move(from), std::move(to), inode, {}};
  // The file's previous change, and the last one that freed the name taken.
  for (size_t i = unsynced_.size(); i-- > 0;) {
    if (unsynced_[i].inode == inode) {
      change.after.push_back(i);
      break;
    }
  }
  if (!change.to.empty()) {
    for (size_t i = unsynced_.size(); i-- > 0;) {
      // Ignores case as Find does. The last change that freed the name is enough, since the chain
      // leads to the older ones: after A to B (0), C to A (1) and A to E (2), D to A (3) needs 2,
      // which needs 1, which needs 0.
      if (!unsynced_[i].from.empty() && EqualIgnoringCase(unsynced_[i].from, change.to)) {
        change.after.push_back(i);
        break;
      }
    }
  }
  // Queued after both searches, so `after` holds only smaller indices. The single passes of
  // WithWhatItNeeds and WithoutWhatLacks rely on that.
  unsynced_.push_back(std::move(change));
  ++version_;
}

// `kept` must not be longer than unsynced_, which it indexes. If change 2 needs 1 and 1 needs 0,
// keeping 2 alone marks 1, then 0, in one pass from the back.
std::vector<bool> MemoryPlatform::WithWhatItNeeds(std::vector<bool> kept) const {
  // What a change needs came before it: from the last one back, each kept
  // change marks what it needs, which is then looked at in its turn.
  for (size_t i = kept.size(); i-- > 0;) {
    if (!kept[i]) continue;
    for (size_t before : unsynced_[i].after) kept[before] = true;
  }
  return kept;
}

// Runs forward, so a dropped change takes its dependents with it in the same pass: if 2 needs 1
// and 1 needs 0, all but 0 leaves none of the three.
std::vector<bool> MemoryPlatform::WithoutWhatLacks(std::vector<bool> kept) const {
  for (size_t i = 0; i < kept.size(); ++i) {
    for (size_t before : unsynced_[i].after) {
      if (!kept[before]) kept[i] = false;
    }
  }
  return kept;
}

// Replays the kept changes over the durable entries. From A (file x) and C (file y) with the
// changes A to B and C to A, keeping both gives B = x, A = y; keeping the first alone gives C = y,
// B = x. The set must already hold what its changes need, or a file could appear under a name that
// is still taken.
std::vector<MemoryPlatform::Entry> MemoryPlatform::EntriesKeeping(
    const std::vector<bool>& kept) const {
  std::vector<Entry> entries = durableEntries_;
  for (size_t i = 0; i < unsynced_.size(); ++i) {
    if (i >= kept.size() || !kept[i]) continue;
    const NameChange& change = unsynced_[i];
    // The file is where its previous change, kept too, left it.
    if (!change.from.empty()) {
      // Removes by inode, not by name, so another file that has come to hold the same spelling is
      // left alone.
      std::erase_if(entries, [&change](const Entry& entry) { return entry.inode == change.inode; });
    }
    if (!change.to.empty()) entries.push_back(Entry{change.to, change.inode});
  }
  return entries;
}

// Fits the caller's marks to the queue: missing ones count as not kept and surplus ones are
// ignored, so WithWhatItNeeds never indexes past the end.
DirectoryImage MemoryPlatform::CrashImage(const std::vector<bool>& kept) const {
  std::vector<bool> all(unsynced_.size(), false);
  for (size_t i = 0; i < all.size() && i < kept.size(); ++i) all[i] = kept[i];
  return ImageOf(EntriesKeeping(WithWhatItNeeds(std::move(all))), true);
}

std::vector<DirectoryImage> MemoryPlatform::CrashImages(CrashKind kind,
                                                        const CrashSampling& sampling) const {
  if (kind != CrashKind::kAnyNamesKept) return {CrashImage(kind)};
  const size_t k = unsynced_.size();
  std::vector<std::vector<bool>> subsets;
  // The bound of 63 keeps the 64-bit shift below in range however high everySubsetUpTo is set.
  if (k <= sampling.everySubsetUpTo && k < 63) {
    // Every subset that keeps what it needs, in the order of their numbers
    // (bit i for change i): none first, all last.
    for (uint64_t mask = 0; mask < (uint64_t{1} << k); ++mask) {
      std::vector<bool> kept(k);
      for (size_t i = 0; i < k; ++i) kept[i] = ((mask >> i) & 1) != 0;
      // Subsets lacking something they need are skipped, not completed, since the completed set
      // has a number of its own. With three changes where 1 needs 0, masks 2 and 6 fall out and
      // six of the eight remain.
      if (WithWhatItNeeds(kept) == kept) subsets.push_back(std::move(kept));
    }
  } else {
    // Completing different picks can give the same set, so each is entered once. With the default
    // sampling, 13 changes give at most 1 + 26 + 64 + 1 = 92 states instead of 8192 subsets.
    std::set<std::vector<bool>> seen;
    auto add = [&](std::vector<bool> kept) {
      if (seen.insert(kept).second) subsets.push_back(std::move(kept));
    };
    add(std::vector<bool>(k, false));
    for (size_t i = 0; i < k && sampling.oneInOrOut; ++i) {
      std::vector<bool> only(k, false);
      only[i] = true;
      add(WithWhatItNeeds(std::move(only)));
      std::vector<bool> allBut(k, true);
      allBut[i] = false;
      // Leaving out one change also drops those that need it; WithWhatItNeeds would put the
      // missing one straight back.
      add(WithoutWhatLacks(std::move(allBut)));
    }
    // The same seed and the same number of changes draw the same subsets, so a failing crash state
    // can be had again.
    std::mt19937 random(sampling.seed);
    for (uint32_t n = 0; n < sampling.drawn; ++n) {
      std::vector<bool> kept(k);
      for (size_t i = 0; i < k; ++i) kept[i] = (random() & 1) != 0;
      add(WithWhatItNeeds(std::move(kept)));
    }
    // Keeping every change last.
    std::vector<bool> all(k, true);
    // A draw may have produced the full set already; it is taken out so that it comes once, at the
    // end. There is at least one change here, so the empty set is a different one and stays first.
    std::erase(subsets, all);
    subsets.push_back(std::move(all));
  }
  std::vector<DirectoryImage> images;
  images.reserve(subsets.size());
  // Every subset here already holds what it needs, so it is replayed as it stands.
  for (const std::vector<bool>& kept : subsets)
    images.push_back(ImageOf(EntriesKeeping(kept), true));
  return images;
}

void MemoryPlatform::SetBeforeCall(std::function<void()> observer) {
  observer_ = std::move(observer);
}

// Counts before calling the observer, which therefore sees the number of the call about to run.
void MemoryPlatform::BeginCall() {
  ++calls_;
  if (observer_) observer_();
}

// An exact match anywhere beats an earlier variant: with "a.txt" before "A.TXT", asking for
// "A.TXT" gives the second and "A.txt" the first. The index is good only until entries_ next
// changes.
size_t MemoryPlatform::Find(std::string_view name) const {
  size_t variant = kNotFound;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
    if (variant == kNotFound && EqualIgnoringCase(entries_[i].name, name)) variant = i;
  }
  return variant;
}

// Takes the lowest free slot, slot 0 being handle 5. Failure leaves `*handle` alone, so callers
// set it to -1 first. The Result carries kOpen, which Create replaces with its own verb.
Result MemoryPlatform::NewHandle(const std::shared_ptr<Inode>& inode, bool readable, bool writable,
                                 const char* name, int* handle) {
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].inode != nullptr) ++slot;
  if (slot >= static_cast<size_t>(kHandleLimit - kFirstHandle)) {
    return Result::Failed(Verb::kOpen, Cause::kNoHandle, EMFILE, name);
  }
  // Growing the vector can move the open files, so a pointer from Handle must not be held across
  // this call.
  if (slot == handles_.size()) handles_.emplace_back();
  handles_[slot] = OpenFile{inode, 0, readable, writable, name};
  *handle = kFirstHandle + static_cast<int>(slot);
  return Result::Ok(Verb::kOpen, name);
}

// Gives nullptr for a number below 5, one past the slots ever used, or a closed slot.
MemoryPlatform::OpenFile* MemoryPlatform::Handle(int handle) {
  if (handle < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(handle - kFirstHandle);
  if (slot >= handles_.size() || handles_[slot].inode == nullptr) return nullptr;
  return &handles_[slot];
}

// Goes to the end just as EntriesKeeping replays a rename, so the state that keeps every change
// has the directory's own order. Indices after `from` shift down by one.
void MemoryPlatform::MoveEntry(size_t from, std::string name) {
  std::shared_ptr<Inode> inode = entries_[from].inode;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
  entries_.push_back(Entry{std::move(name), std::move(inode)});
}

namespace {

Result BadHandle(Verb verb) {
  return Result::Failed(verb, Cause::kBadHandle, EBADF);
}

}  // namespace

Result MemoryPlatform::Open(const char* name, OpenMode mode, int* handle) {
  BeginCall();
  *handle = -1;
  const bool writing = mode == OpenMode::kWrite;
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone)
    return Result::Failed(Verb::kOpen, parsed.cause, parsed.code, name);
  if (parsed.itself) return Result::Failed(Verb::kOpen, Cause::kAccessDenied, 0, name);
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Result::Failed(Verb::kOpen, Cause::kNotFound, ENOENT, name);
  const std::shared_ptr<Inode>& inode = entries_[at].inode;
  // The mode is checked only here, at opening; a handle already open for writing stays writable
  // whatever the mode becomes.
  if (inode->directory || (writing && IsReadOnly(inode->mode))) {
    return Result::Failed(Verb::kOpen, Cause::kAccessDenied, 0, name);
  }
  return NewHandle(inode, !writing, writing, name, handle);
}

Result MemoryPlatform::Create(const char* name, const Ownership& ownership, int* handle) {
  BeginCall();
  *handle = -1;
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone) {
    return Result::Failed(Verb::kCreate, parsed.cause, parsed.code, name);
  }
  if (parsed.itself || Find(parsed.entry) != kNotFound) {
    return Result::Failed(Verb::kCreate, Cause::kExists, EEXIST, name);
  }
  auto inode = NewInode();
  // A mode of 0666 becomes 0644 under the umask; a file to be given away starts at 0600 until its
  // owner is set.
  inode->mode = (ownership.give ? 0600 : ownership.mode) & 07777 & ~kUmask;
  // The handle comes before the entry, so running out of handles leaves no file and no name change
  // behind.
  Result result = NewHandle(inode, true, true, name, handle);
  result.verb = Verb::kCreate;
  if (!result.ok()) return result;
  entries_.push_back(Entry{std::string(parsed.entry), inode});
  NoteNameChange("", std::string(parsed.entry), inode);
  if (ownership.give) {
    // As on POSIX, the file is made for its creator alone and then given its
    // owner and mode: a crash can come between the two.
    BeginCall();
    inode->owner = ownership.owner;
    inode->group = ownership.group;
    inode->mode = ownership.mode & 07777;
    // Owner and mode show in every image, and neither Touch nor NoteNameChange runs here, so the
    // version is moved on by hand. Such a Create adds two to the call count.
    ++version_;
  }
  return result;
}

Result MemoryPlatform::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  BeginCall();
  *transferred = 0;
  OpenFile* file = Handle(handle);
  if (file == nullptr || !file->readable) return BadHandle(Verb::kRead);
  const std::string& data = file->inode->data;
  // Another handle may have cut the file below this position; without the test the unsigned
  // subtraction would wrap round. With 10 bytes and the position at 8, a read of 5 gives 2, and
  // the next one gives 0 and still succeeds.
  size_t available = file->position < data.size() ? data.size() - file->position : 0;
  size_t n = std::min<size_t>(count, available);
  if (n > 0) std::memcpy(buffer, data.data() + file->position, n);
  file->position += n;
  *transferred = static_cast<uint32_t>(n);
  return Result::Ok(Verb::kRead, file->name);
}

Result MemoryPlatform::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  BeginCall();
  *transferred = 0;
  OpenFile* file = Handle(handle);
  if (file == nullptr || !file->writable) return BadHandle(Verb::kWrite);
  std::string& bytes = file->inode->data;
  // Comes before the test for an empty write, so a write of no bytes moves the file's time and the
  // version too. The durable bytes wait for Flush.
  Touch(*file->inode);
  if (count == 0) return Result::Ok(Verb::kWrite, file->name);
  // Fills any gap with zero bytes: a position of 10 in a file cut to 4 bytes, writing 2, makes 12
  // bytes with 4 to 9 zero.
  if (file->position + count > bytes.size()) bytes.resize(file->position + count);
  std::memcpy(bytes.data() + file->position, data, count);
  file->position += count;
  *transferred = count;
  return Result::Ok(Verb::kWrite, file->name);
}

// There is no seek, so the position is the number of bytes read or written so far: 3 bytes written
// over a file of 10 and then Truncate leave 3, and Truncate right after Open empties the file.
Result MemoryPlatform::Truncate(int handle) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return BadHandle(Verb::kTruncate);
  // As on Linux: ftruncate(2) on a handle opened for reading is EINVAL.
  if (!file->writable)
    return Result::Failed(Verb::kTruncate, Cause::kAccessDenied, EINVAL, file->name);
  // Cuts at the position, or fills up to it with zero bytes.
  file->inode->data.resize(file->position);
  Touch(*file->inode);
  return Result::Ok(Verb::kTruncate, file->name);
}

Result MemoryPlatform::Flush(int handle) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return BadHandle(Verb::kFlush);
  // Makes the bytes durable but not the name: a new file that was flushed is still missing from a
  // kSyncedOnly image until SyncDirectory. A handle opened for reading may flush too.
  file->inode->durable = file->inode->data;
  ++version_;
  return Result::Ok(Verb::kFlush, file->name);
}

Result MemoryPlatform::Close(int handle) {
  BeginCall();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return BadHandle(Verb::kClose);
  // Saved before the slot is cleared, because the Result is made from it afterwards. Closing does
  // not flush, so unflushed bytes are still lost in a crash.
  closedName_ = std::move(file->name);
  *file = OpenFile{};
  return Result::Ok(Verb::kClose, closedName_);
}

Result MemoryPlatform::Rename(const char* from, const char* to) {
  BeginCall();
  Name source = ParseName(from);
  if (source.cause != Cause::kNone)
    return Result::Failed(Verb::kRename, source.cause, source.code, from);
  if (source.itself) return Result::Failed(Verb::kRename, Cause::kAccessDenied, 0, from);
  Name target = ParseName(to);
  // A bad drive in the new name is reported before the old name is looked up; its other faults
  // only after. A missing file renamed to a name with a directory part therefore answers
  // kNotFound.
  if (target.cause == Cause::kInvalidDrive)
    return Result::Failed(Verb::kRename, target.cause, 0, to);
  size_t at = Find(source.entry);
  if (at == kNotFound) return Result::Failed(Verb::kRename, Cause::kNotFound, ENOENT, from);
  if (target.cause != Cause::kNone)
    return Result::Failed(Verb::kRename, target.cause, target.code, to);
  // Never onto an existing name in any case, the file's own included.
  if (target.itself || Find(target.entry) != kNotFound) {
    return Result::Failed(Verb::kRename, Cause::kExists, EEXIST, to);
  }
  // Must come before MoveEntry, after which `at` no longer points at this file. It records the
  // stored spelling, not the one the caller used.
  NoteNameChange(entries_[at].name, std::string(target.entry), entries_[at].inode);
  MoveEntry(at, std::string(target.entry));
  return Result::Ok(Verb::kRename, from);
}

Result MemoryPlatform::Remove(const char* name) {
  BeginCall();
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone)
    return Result::Failed(Verb::kRemove, parsed.cause, parsed.code, name);
  if (parsed.itself) return Result::Failed(Verb::kRemove, Cause::kAccessDenied, 0, name);
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Result::Failed(Verb::kRemove, Cause::kNotFound, ENOENT, name);
  const Inode& inode = *entries_[at].inode;
  if (inode.directory || IsReadOnly(inode.mode)) {
    return Result::Failed(Verb::kRemove, Cause::kAccessDenied, 0, name);
  }
  // The queued change holds the inode too, so crash states that lose this removal can still show
  // the file, even one created since the last sync.
  NoteNameChange(entries_[at].name, "", entries_[at].inode);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return Result::Ok(Verb::kRemove, name);
}

// The size is that of the current bytes, flushed or not.
FileStatus MemoryPlatform::StatusOf(const Inode& inode) const {
  FileStatus status;
  status.type = inode.directory ? FileStatus::Type::kDirectory : FileStatus::Type::kRegular;
  status.device = 1;
  status.inode = inode.number;
  status.size = inode.data.size();
  status.modified = inode.modified;
  status.owner = inode.owner;
  status.group = inode.group;
  status.mode = inode.mode;
  status.readOnly = IsReadOnly(inode.mode);
  return status;
}

Result MemoryPlatform::Status(const char* name, FileStatus* status, bool /*followLink*/) {
  BeginCall();
  *status = FileStatus();
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone)
    return Result::Failed(Verb::kStatus, parsed.cause, parsed.code, name);
  // The directory itself has no inode here, so its status is made up on the spot, and the fields
  // not set keep their defaults.
  if (parsed.itself) {
    status->type = FileStatus::Type::kDirectory;
    status->owner = status->group = user_;
    status->mode = 0755;
    return Result::Ok(Verb::kStatus, name);
  }
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Result::Failed(Verb::kStatus, Cause::kNotFound, ENOENT, name);
  *status = StatusOf(*entries_[at].inode);
  return Result::Ok(Verb::kStatus, name);
}

Result MemoryPlatform::Status(int handle, FileStatus* status) {
  BeginCall();
  *status = FileStatus();
  OpenFile* file = Handle(handle);
  if (file == nullptr) return BadHandle(Verb::kStatus);
  *status = StatusOf(*file->inode);
  return Result::Ok(Verb::kStatus, file->name);
}

Result MemoryPlatform::List(const char* directory, std::vector<std::string>* names) {
  BeginCall();
  names->clear();
  Name parsed = ParseName(directory);
  if (parsed.cause != Cause::kNone) {
    return Result::Failed(Verb::kList, parsed.cause, parsed.code, directory);
  }
  // ParseName counts ".." as the directory itself, so this test has to come before the one below,
  // which would list the current entries.
  if (WithoutDrive(directory) == "..") {
    // Nothing above this directory.
    return Result::Failed(Verb::kList, Cause::kPathNotFound, ENOENT, directory);
  }
  if (parsed.itself) {
    names->reserve(entries_.size());
    for (const Entry& entry : entries_) names->push_back(entry.name);
    return Result::Ok(Verb::kList, directory);
  }
  // A directory entry is empty; anything else is no directory.
  size_t at = Find(parsed.entry);
  if (at == kNotFound || !entries_[at].inode->directory) {
    return Result::Failed(Verb::kList, Cause::kPathNotFound, at == kNotFound ? ENOENT : ENOTDIR,
                          directory);
  }
  return Result::Ok(Verb::kList, directory);
}

Result MemoryPlatform::Lock(const char* name, LockState* state) {
  BeginCall();
  *state = LockState::kNoLocks;
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone)
    return Result::Failed(Verb::kLock, parsed.cause, parsed.code, name);
  // There is one lock whatever the name, and the name need not exist. A platform that already
  // holds it succeeds again, even with lockedElsewhere_ set.
  if (!lockHeld_ && lockedElsewhere_) {
    return Result::Failed(Verb::kLock, Cause::kLocked, EWOULDBLOCK, name);
  }
  lockHeld_ = true;
  *state = LockState::kHeld;
  return Result::Ok(Verb::kLock, name);
}

Result MemoryPlatform::SyncDirectory(const char* name) {
  BeginCall();
  // Whatever the entry, its directory is this one.
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone) {
    return Result::Failed(Verb::kSyncDirectory, parsed.cause, parsed.code, name);
  }
  // Makes names durable, not bytes: a file created and never flushed is now in every crash state,
  // but empty in those that use durable bytes. The queue is cleared with it, since replay starts
  // from this list.
  durableEntries_ = entries_;
  unsynced_.clear();
  ++version_;
  return Result::Ok(Verb::kSyncDirectory, name);
}

Result MemoryPlatform::MayChange(const char* name) {
  BeginCall();
  Name parsed = ParseName(name);
  if (parsed.cause != Cause::kNone)
    return Result::Failed(Verb::kAccess, parsed.cause, parsed.code, name);
  // The directory is its user's to change.
  if (parsed.itself) return Result::Ok(Verb::kAccess, name);
  size_t at = Find(parsed.entry);
  if (at == kNotFound) return Result::Failed(Verb::kAccess, Cause::kNotFound, ENOENT, name);
  // A directory passes whatever its mode; only a file is held to its write bit.
  if (!entries_[at].inode->directory && IsReadOnly(entries_[at].inode->mode)) {
    return Result::Failed(Verb::kAccess, Cause::kAccessDenied, 0, name);
  }
  return Result::Ok(Verb::kAccess, name);
}

Result MemoryPlatform::CurrentDirectory(char drive, std::string* path) {
  BeginCall();
  path->clear();
  // Drive 0 stands for the current drive, and C is the only one, in either case: with the default
  // directory 'c' gives C:\MENU, while 'A' fails and leaves the path empty.
  if (drive != 0 && AsciiUpper(drive) != 'C') {
    return Result::Failed(Verb::kCurrentDirectory, Cause::kInvalidDrive, 0);
  }
  *path = "C:\\" + currentDirectory_;
  return Result::Ok(Verb::kCurrentDirectory);
}

}  // namespace platform
