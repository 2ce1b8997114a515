#include "sortrun/listed_files.h"

#include "platform/dos_names.h"
#include "sortrun/run_files.h"

namespace sortrun {

void ListedFiles::Pin(std::string_view name, const platform::FileStatus& status) {
  pins_.insert_or_assign(platform::AsciiUpper(name), status);
}

platform::Result ListedFiles::Open(const char* name, platform::OpenMode mode, int* handle) {
  platform::Result result = target_.Open(name, mode, handle);
  auto pinned = pins_.find(platform::AsciiUpper(name));
  if (!result.ok()) {
    // An open refused because another entry took the name since the listing
    // (a symbolic link, which is never opened; a directory): the file the
    // run listed is not there to read.
    platform::FileStatus now;
    if (pinned != pins_.end() && result.cause != platform::Cause::kNotFound &&
        target_.Status(name, &now).ok() && !SameFile(pinned->second, now)) {
      return platform::Result::Failed(platform::Verb::kOpen, platform::Cause::kChanged, 0, name);
    }
    return result;
  }
  if (pinned == pins_.end()) return result;
  platform::FileStatus opened;
  platform::Result looked = target_.Status(*handle, &opened);
  if (looked.ok() && SameFile(pinned->second, opened)) return result;
  (void)target_.Close(*handle);
  *handle = -1;
  return platform::Result::Failed(platform::Verb::kOpen, platform::Cause::kChanged, 0, name);
}

platform::Result ListedFiles::Create(const char* name, const platform::Ownership& ownership,
                                     int* handle) {
  platform::Result result = target_.Create(name, ownership, handle);
  platform::FileStatus made;
  if (result.ok() && target_.Status(*handle, &made).ok()) Pin(name, made);
  return result;
}

platform::Result ListedFiles::Rename(const char* from, const char* to) {
  platform::Result result = target_.Rename(from, to);
  if (!result.ok()) return result;
  auto pinned = pins_.find(platform::AsciiUpper(from));
  if (pinned != pins_.end()) {
    platform::FileStatus status = pinned->second;
    pins_.erase(pinned);
    // Where the file system may have given the moved file a new number and
    // the time of the move (FAT through FUSE), the file is known by what
    // the new name shows now, if that is a regular file of its size: the
    // name was free and the run holds the lock. Whoever reads it later
    // still checks its bytes where the status cannot tell.
    platform::FileStatus moved;
    if (!KeepsFineTimes(status) && target_.Status(to, &moved).ok() &&
        moved.type == platform::FileStatus::Type::kRegular && moved.size == status.size) {
      status = moved;
    }
    Pin(to, status);
  }
  return result;
}

platform::Result ListedFiles::Remove(const char* name) {
  platform::Result result = target_.Remove(name);
  if (result.ok()) {
    if (auto pinned = pins_.find(platform::AsciiUpper(name)); pinned != pins_.end()) {
      pins_.erase(pinned);
    }
  }
  return result;
}

}  // namespace sortrun
