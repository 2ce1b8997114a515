#include "platform/name_cache.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace platform {

namespace {

constexpr int kMostApplied = 256;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Reads the current directory for `name` (the behaviour without the
// listing): the exact entry if there is one, else the first entry equal to
// it ignoring case, in the directory's own order.
Listed ScanForName(std::string_view name, Variant* variant) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return Listed::kNone;
  Listed found = Listed::kNone;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (entryName == name) {
      found = Listed::kExact;
      break;
    }
    if (found == Listed::kNone && EqualIgnoringCase(entryName, name)) {
      std::memcpy(variant->name, entry->d_name, entryName.size() + 1);
      found = Listed::kVariant;
    }
  }
  closedir(dir);
  return found;
}

// Every NameCache alive in this process, linked through their
// previousLive_/nextLive_. Global because a fork handler, which has no
// object to reach them through, must drop each of them in the child.
NameCache* gLiveCaches = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Listing

Listing::~Listing() {
  // Left empty, not dangling, for a lookup made while the program ends.
  std::free(bytes_);
  bytes_ = nullptr;
  used_ = capacity_ = dead_ = 0;
}

bool Listing::Add(std::string_view name, bool known) {
  if (name.empty() || name.size() > NAME_MAX) return true;
  if (!known && FindLive(name) != kNotFound) return true;
  if (!Reserve(name.size() + 2)) return false;
  bytes_[used_] = kLive;
  bytes_[used_ + 1] = static_cast<char>(static_cast<unsigned char>(name.size()));
  std::memcpy(bytes_ + used_ + 2, name.data(), name.size());
  used_ += name.size() + 2;
  return true;
}

void Listing::Remove(std::string_view name) {
  size_t at = FindLive(name);
  if (at == kNotFound) return;
  bytes_[at] = kDead;
  dead_ += EntrySize(at);
  if (dead_ > 4096 && dead_ > used_ / 2) Compact();
}

Listed Listing::Find(std::string_view name, Variant* variant, int* matches) const {
  *matches = 0;
  for (size_t at = 0; at < used_; at += EntrySize(at)) {
    if (bytes_[at] != kLive) continue;
    std::string_view entry = NameAt(at);
    if (entry == name) return Listed::kExact;
    if (EqualIgnoringCase(entry, name) && ++*matches == 1) {
      std::memcpy(variant->name, entry.data(), entry.size());
      variant->name[entry.size()] = '\0';
    }
  }
  return *matches > 0 ? Listed::kVariant : Listed::kNone;
}

size_t Listing::FindLive(std::string_view name) const {
  for (size_t at = 0; at < used_; at += EntrySize(at)) {
    if (bytes_[at] == kLive && NameAt(at) == name) return at;
  }
  return kNotFound;
}

bool Listing::Reserve(size_t more) {
  if (used_ + more <= capacity_) return true;
  size_t capacity = capacity_ == 0 ? 4096 : capacity_;
  while (capacity < used_ + more) capacity *= 2;
  char* grown = static_cast<char*>(std::realloc(bytes_, capacity));
  if (grown == nullptr) return false;
  bytes_ = grown;
  capacity_ = capacity;
  return true;
}

void Listing::Compact() {
  size_t to = 0;
  for (size_t at = 0; at < used_;) {
    size_t size = EntrySize(at);
    if (bytes_[at] == kLive) {
      std::memmove(bytes_ + to, bytes_ + at, size);
      to += size;
    }
    at += size;
  }
  used_ = to;
  dead_ = 0;
}

// ---------------------------------------------------------------------------
// NameCache

NameCache::NameCache() : nextLive_(gLiveCaches) {
  if (gLiveCaches != nullptr) gLiveCaches->previousLive_ = this;
  gLiveCaches = this;
}

NameCache::~NameCache() {
  Drop();
  if (previousLive_ != nullptr) {
    previousLive_->nextLive_ = nextLive_;
  } else {
    gLiveCaches = nextLive_;
  }
  if (nextLive_ != nullptr) nextLive_->previousLive_ = previousLive_;
}

Listed NameCache::LookUp(std::string_view name, Variant* variant) {
  bool refreshed = Refresh();
  return Find(name, refreshed, variant);
}

bool NameCache::Refresh() {
  if (!Watching()) return false;
  Drain();
  if (!valid_) valid_ = Scan();
  return valid_;
}

Listed NameCache::Find(std::string_view name, bool refreshed, Variant* variant) {
  if (name.size() > NAME_MAX) return Listed::kNone;
  if (refreshed) {
    int matches = 0;
    Listed found = listing_.Find(name, variant, &matches);
    if (found != Listed::kVariant || matches == 1) return found;
  }
  return ScanForName(name, variant);
}

void NameCache::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  wd_ = -1;
  valid_ = false;
  unavailable_ = false;
  listing_.Clear();
}

void NameCache::DropInChild() {
  for (NameCache* cache = gLiveCaches; cache != nullptr; cache = cache->nextLive_) cache->Drop();
}

bool NameCache::Watching() {
  if (unavailable_ || !allowed_) return false;
  if (fd_ < 0) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      unavailable_ = true;
      return false;
    }
    // A child made by fork shares the event queue: were it to read
    // events, this process would never see them. The child starts afresh.
    static bool forkHandled = false;
    if (!forkHandled) forkHandled = pthread_atfork(nullptr, nullptr, DropInChild) == 0;
  }
  if (wd_ < 0) {
    valid_ = false;
    wd_ = inotify_add_watch(fd_, ".", kWatchMask);
    if (wd_ < 0) {
      close(fd_);
      fd_ = -1;
      unavailable_ = true;
      return false;
    }
  }
  return true;
}

// A burst of more events than kMostApplied is not applied one by one (each
// costs a search of the listing): reading the directory again is cheaper.
void NameCache::Drain() {
  applied_ = 0;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = RetryOnInterrupt([&] { return read(fd_, buffer, sizeof buffer); });
    if (n <= 0) {
      // EAGAIN: nothing more queued. Any other failure leaves the
      // listing unconfirmed.
      if (n == 0 || errno != EAGAIN) valid_ = false;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      Apply(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // The kernel hands out as many whole events as fit: room left for
    // the largest event means the queue was empty.
    if (sizeof buffer - static_cast<size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) return;
  }
}

void NameCache::Apply(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    valid_ = false;
    return;
  }
  if (event.wd != wd_) return;  // a watch dropped earlier
  if (event.mask & IN_IGNORED) {
    // The watch is gone (the directory was removed): watch again.
    wd_ = -1;
    valid_ = false;
    return;
  }
  if (!valid_) return;
  if (++applied_ > kMostApplied) {
    valid_ = false;
    return;
  }
  std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
  if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) {
    if (!listing_.Add(name)) valid_ = false;
  } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && !name.empty()) {
    listing_.Remove(name);
  } else {
    // The directory itself moved or went, or something not foreseen.
    valid_ = false;
  }
}

bool NameCache::Scan() {
  listing_.Clear();
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  bool complete = true;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // A directory lists each name once.
    if (!listing_.Add(name, /*known=*/true)) {
      complete = false;
      break;
    }
  }
  closedir(dir);
  return complete;
}

}  // namespace platform
