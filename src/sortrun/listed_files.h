// The platform as the run reaches its files: what the run reads is the file
// it listed.
//
// Between the listing of the directory and each open of a file, someone else
// may put another file (or a link to one) at its name. Every open of a name
// that the listing holds is checked, on the open handle, to be the file
// listed there (the same file by SameFile's rule); any other answers
// kChanged, with nothing left open. The run's own changes carry their files
// along: a rename moves the name's file, a removal drops it, a new file is
// known as the run made it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sortrun {

class ListedFiles final : public platform::Platform {
 public:
  explicit ListedFiles(platform::Platform& target) : target_(target) {}

  // The file listed at `name` (any letter case); Clear forgets them all.
  void Pin(std::string_view name, const platform::FileStatus& status);
  void Clear() { pins_.clear(); }

  platform::Result Open(const char* name, platform::OpenMode mode, int* handle) override;
  platform::Result Create(const char* name, const platform::Ownership& ownership,
                          int* handle) override;
  platform::Result Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) override {
    return target_.Read(handle, buffer, count, transferred);
  }
  platform::Result Write(int handle, const void* data, uint32_t count,
                         uint32_t* transferred) override {
    return target_.Write(handle, data, count, transferred);
  }
  platform::Result Truncate(int handle) override { return target_.Truncate(handle); }
  platform::Result Flush(int handle) override { return target_.Flush(handle); }
  platform::Result Close(int handle) override { return target_.Close(handle); }
  platform::Result Rename(const char* from, const char* to) override;
  platform::Result Remove(const char* name) override;
  platform::Result Status(const char* name, platform::FileStatus* status,
                          bool followLink = false) override {
    return target_.Status(name, status, followLink);
  }
  platform::Result Status(int handle, platform::FileStatus* status) override {
    return target_.Status(handle, status);
  }
  platform::Result List(const char* directory, std::vector<std::string>* names) override {
    return target_.List(directory, names);
  }
  platform::Result Lock(const char* name, platform::LockState* state) override {
    return target_.Lock(name, state);
  }
  void Unlock() override { target_.Unlock(); }
  platform::Result SyncDirectory(const char* name) override { return target_.SyncDirectory(name); }
  platform::Result CurrentDirectory(char drive, std::string* path) override {
    return target_.CurrentDirectory(drive, path);
  }
  platform::Result MayChange(const char* name) override { return target_.MayChange(name); }
  uint32_t CurrentUser() override { return target_.CurrentUser(); }

 private:
  platform::Platform& target_;
  std::map<std::string, platform::FileStatus, std::less<>> pins_;  // by upper-case name
};

}  // namespace sortrun
