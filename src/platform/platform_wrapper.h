// PlatformWrapper: a Platform that passes every request on to another one,
// the target, so that a platform which changes a few requests (the fault
// injector, a test's spy) says only what it changes.
//
// Every file request (the kinds of CallKind) reaches the target through one
// virtual function, Intercept, with a description of the request and a
// callable that makes it on the target: a wrapper that overrides Intercept
// sees each of them in one place, and may make the request, change its
// answer or answer without making it. The other requests (DiskReset,
// GetExtendedError, SystemVersion, CurrentDrive, UnlockDirectory,
// CurrentUser) are passed on as they are; override them one by one.
//
// The device-error handler and the last system error are the target's: a
// wrapper sets and reads them on its target, so that a handler set on the
// outermost platform is the one that a failure deep inside reaches, and the
// errno set by any layer is the one read through every layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The file requests, as a wrapper sees them.
enum class CallKind : uint8_t {
  kFindFirst,
  kDelete,
  kRename,
  kGetAttributes,
  kOpen,
  kCreate,
  kCreateNew,
  kRead,
  kWrite,
  kClose,
  kCommit,
  kCommitDirectory,
  kGetCurrentDirectory,
  kListNames,
  kLockDirectory,
  kGetStatus,
  kSetOwnerAndMode,
};
inline constexpr int kCallKindCount = 17;

// One file request: what it asks, and where its results go.
struct Request {
  CallKind kind = CallKind::kFindFirst;
  const char* name = nullptr;     // the name, pattern or directory; the old name of
                                  // Rename (nullptr when none)
  const char* newName = nullptr;  // the new name of Rename
  int handle = -1;                // the handle of Read, Write, Close, Commit and
                                  // SetOwnerAndMode
  uint32_t count = 0;             // the bytes asked of Read and Write, the mask of
                                  // FindFirst, the mode of CreateNew and
                                  // SetOwnerAndMode, 1 for an Open for writing, the
                                  // drive of GetCurrentDirectory
  const void* data = nullptr;     // the bytes of Write

  // The results, each set by the request that has it (nullptr otherwise).
  int* newHandle = nullptr;                   // Open, Create, CreateNew
  uint32_t* transferred = nullptr;            // Read, Write
  uint8_t* attributes = nullptr;              // GetAttributes
  bool* locked = nullptr;                     // LockDirectory
  std::string* directory = nullptr;           // GetCurrentDirectory
  std::vector<std::string>* names = nullptr;  // ListNames
  FileStatus* status = nullptr;               // GetStatus

  // Sets every result to what a request that was not made leaves: no
  // handle, nothing transferred, no attributes, not locked, empty text.
  void ClearResults() const;
};

// A callable that makes the request on the target, without owning it.
class Forward {
 public:
  template <typename Call>
  explicit Forward(Call& call)
      : call_(&call), invoke_([](void* c) { return (*static_cast<Call*>(c))(); }) {}
  DosError operator()() const { return invoke_(call_); }

 private:
  void* call_;
  DosError (*invoke_)(void*);
};

class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  Platform& target() const { return target_; }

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
  DosError GetCurrentDirectory(uint8_t drive, std::string* directory) override;
  DosError GetStatus(const char* name, FileStatus* status) override;
  DosError SetOwnerAndMode(int handle, uint32_t owner, uint32_t group, uint32_t mode) override;
  uint32_t CurrentUser() override { return target_.CurrentUser(); }

  void SetDeviceErrorHandler(DeviceErrorHandler* handler) override {
    target_.SetDeviceErrorHandler(handler);
  }
  DeviceErrorHandler* GetDeviceErrorHandler() override { return target_.GetDeviceErrorHandler(); }
  int LastSystemError() override { return target_.LastSystemError(); }
  void SetLastSystemError(int error) override { target_.SetLastSystemError(error); }

  void UnlockDirectory() override { target_.UnlockDirectory(); }
  void DiskReset() override { target_.DiskReset(); }
  ExtendedError GetExtendedError() override { return target_.GetExtendedError(); }
  Version SystemVersion() override { return target_.SystemVersion(); }
  uint8_t CurrentDrive() override { return target_.CurrentDrive(); }

 protected:
  // Every file request passes here; `forward` makes it on the target and
  // answers what the target answered. This one only forwards.
  virtual DosError Intercept(const Request& request, Forward forward);

 private:
  template <typename Call>
  DosError Pass(const Request& request, Call call) {
    return Intercept(request, Forward(call));
  }

  Platform& target_;
};

}  // namespace platform
