// The listing of the current directory that the POSIX platform keeps for
// DOS names without a directory part.
//
// A name that is not on disk in the spelling given is looked up again
// ignoring case. Rather than reading the directory for every such lookup,
// the platform keeps the directory's entries in memory after the first scan
// and keeps them current through inotify: the kernel queues an event inside
// every system call that adds, removes or renames an entry, ours and other
// processes' alike, so each lookup first reads what has changed (one
// non-blocking read) and scans again only when the events cannot be applied
// (a lost event queue, the directory itself moved or removed). Without
// inotify every lookup scans the directory.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct inotify_event;

namespace platform {

// A case variant found by a lookup: a directory entry is at most NAME_MAX
// bytes.
struct Variant {
  char name[NAME_MAX + 1];
};

// How a bare name stands in the current directory.
enum class Listed : uint8_t {
  kNone,     // no entry equal to it, in any case
  kExact,    // an entry of exactly this spelling
  kVariant,  // no exact entry; the first entry equal to it ignoring case
};

// The entries of one directory in a plain byte buffer: per entry a flag
// byte, a length byte and the name. The buffer is taken with malloc rather
// than operator new: the name lookups of the quiet file routines promise to
// allocate no objects.
class Listing {
 public:
  Listing() = default;
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void Clear() {
    used_ = 0;
    dead_ = 0;
  }
  // Adds `name` unless it is there already (`known`: the caller knows it
  // is not); false when out of memory.
  bool Add(std::string_view name, bool known = false);
  void Remove(std::string_view name);
  // Answers kExact, or the first entry equal to `name` ignoring case in
  // `variant`; `matches` counts such entries.
  Listed Find(std::string_view name, Variant* variant, int* matches) const;

 private:
  static constexpr char kLive = 1;
  static constexpr char kDead = 0;
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  size_t EntrySize(size_t at) const { return 2 + static_cast<unsigned char>(bytes_[at + 1]); }
  std::string_view NameAt(size_t at) const {
    return std::string_view(bytes_ + at + 2, static_cast<unsigned char>(bytes_[at + 1]));
  }
  size_t FindLive(std::string_view name) const;
  bool Reserve(size_t more);
  void Compact();

  char* bytes_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t dead_ = 0;
};

// The listing of the current directory, kept valid through an inotify watch.
// Each PosixPlatform owns one.
class NameCache {
 public:
  NameCache();
  ~NameCache();
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

  // How `name` stands in the current directory now, from the listing when it
  // can be had, else by reading the directory: the exact entry if there is
  // one, else the first entry equal to it ignoring case, in the directory's
  // own order, whose spelling goes to `variant`.
  Listed LookUp(std::string_view name, Variant* variant);

  // Brings the listing up to date: reads the events queued since the last
  // use and applies them, or reads the directory again when they cannot be
  // applied. False when no listing can be had: look up by scanning instead.
  bool Refresh();

  // How `name` stands in the directory, from the listing that Refresh has
  // brought up to date (`refreshed`), else by scanning. Several case
  // variants are told apart by the directory's own order, which a listing
  // kept from events does not know: that case scans.
  Listed Find(std::string_view name, bool refreshed, Variant* variant);

  // Forgets the listing and stops watching. Call it after the process's
  // current directory has changed: the listing is of the directory that was
  // current when it was read. (The program itself never changes directory.)
  void Drop();

  // Tests: with false, lookups behave as where inotify is unavailable and
  // scan the directory every time; true again watches as usual. Either way
  // the listing is dropped.
  void SetWatchingAllowed(bool allowed) {
    Drop();
    allowed_ = allowed;
  }

 private:
  // Drops every live cache in a child made by fork (see name_cache.cpp).
  static void DropInChild();
  // Sets up the inotify instance and the watch of "." when needed; false
  // when inotify is not to be had (no instances left, a file system without
  // it): from then on every lookup scans.
  bool Watching();
  // Reads every queued event. With a valid listing each entry event is
  // applied; anything else makes the listing invalid. Without one the
  // events are only taken off the queue: the scan that follows sees their
  // results.
  void Drain();
  void Apply(const inotify_event& event);
  bool Scan();

  Listing listing_;
  int fd_ = -1;
  int wd_ = -1;
  bool valid_ = false;
  bool unavailable_ = false;
  bool allowed_ = true;
  int applied_ = 0;  // entry events applied by the Drain in progress
  // The live caches, linked through these, for the fork handler.
  NameCache* previousLive_ = nullptr;
  NameCache* nextLive_ = nullptr;
};

}  // namespace platform
