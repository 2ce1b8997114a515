// FaultInjector: a Platform for tests that passes every request on to a real
// Platform, keeps a log of the calls, and makes chosen calls fail.
//
// Every file request is counted (FindFirst, Delete, Rename, GetAttributes,
// Open, Create, CreateNew, Read, Write, Close, Commit, CommitDirectory,
// GetCurrentDirectory, ListNames, LockDirectory, GetStatus,
// SetOwnerAndMode); SystemVersion, GetExtendedError, CurrentDrive,
// DiskReset, UnlockDirectory and CurrentUser are passed on without being
// counted. A fault
// hits the Nth counted call, every call of one kind, or the Nth call of one
// kind. When it hits, the real request is not made (a short write alone
// really writes its smaller count), and the call answers what the real
// platform would answer for the fault: an errno goes through the same errno
// table, so a device-level errno reaches the device-error handler exactly as
// it does from the kernel. The handler and the last system error are those of
// the real platform (PlatformWrapper): set on the injector, on the real one
// or through any other layer, they are the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_wrapper.h"

namespace platform {

// "findfirst", "delete", "rename", "getattributes", "open", "create",
// "createnew", "read", "write", "close", "commit", "commitdirectory",
// "getcurrentdirectory", "listnames", "lockdirectory",
// "getstatus", "setownerandmode".
const char* CallKindName(CallKind kind);
// The kind of one of the names above (ASCII case ignored); false if none.
bool ParseCallKind(std::string_view name, CallKind* kind);

// What a fault does to the call it hits.
struct Fault {
  enum class Type : uint8_t { kErrno, kDevice, kShortWrite };
  Type type = Type::kErrno;
  int error = 0;             // kErrno: the errno the call fails with
  uint8_t deviceCode = 0;    // kDevice: the device error code for the handler
  uint16_t extended = 0;     // kDevice: the extended error shown meanwhile
                             // (0: 13h + the device code; 20h sharing, 21h lock)
  uint32_t bytesStored = 0;  // kShortWrite: what the write really stores

  static Fault Errno(int error) { return Fault{Type::kErrno, error, 0, 0, 0}; }
  static Fault Device(uint8_t code, uint16_t extended = 0) {
    return Fault{Type::kDevice, 0, code, extended, 0};
  }
  // Only a Write is hit by a short write; other calls pass it by.
  static Fault ShortWrite(uint32_t bytesStored) {
    return Fault{Type::kShortWrite, 0, 0, 0, bytesStored};
  }
};

// One counted call as the log keeps it.
struct CallRecord {
  uint32_t number = 0;  // 1 for the first counted call
  CallKind kind = CallKind::kFindFirst;
  std::string name;     // the name (old name of a rename, directory of
                        // ListNames), "" if none
  std::string newName;  // the new name of Rename
  int handle = -1;      // the handle used, or the one Open/Create answered
  uint32_t count = 0;   // bytes asked of Read/Write, the mask of FindFirst
  uint32_t transferred = 0;
  DosError result = 0;
  bool injected = false;  // a fault hit this call
  bool finished = false;  // false while the call runs (or when it never returned)
};

class FaultInjector final : public PlatformWrapper {
 public:
  explicit FaultInjector(Platform& real) : PlatformWrapper(real) {}

  // The `n`th counted call (1 for the first) gets `fault`.
  void FailCall(uint32_t n, Fault fault);
  // Every call of `kind` gets `fault`.
  void FailEvery(CallKind kind, Fault fault);
  // The `n`th call of `kind` (1 for the first) gets `fault`.
  void FailNthOf(CallKind kind, uint32_t n, Fault fault);
  void ClearFaults() { rules_.clear(); }

  // The system version reported from now on.
  void SetVersion(Version version) {
    version_ = version;
    versionSet_ = true;
  }

  uint32_t CallCount() const { return total_; }
  uint32_t CountOf(CallKind kind) const { return perKind_[static_cast<int>(kind)]; }
  const std::vector<CallRecord>& Log() const { return log_; }
  // One line per call: "<number> <kind> name=<..> new=<..> handle=<h>
  // count=<n> transferred=<n> result=<e>[ injected][ unfinished]", fields
  // that do not apply left out.
  std::string FormatLog() const;
  bool WriteLog(const char* path) const;

  ExtendedError GetExtendedError() override;
  Version SystemVersion() override { return versionSet_ ? version_ : target().SystemVersion(); }

 protected:
  // Counts and logs every file request, and makes it fail when a fault
  // hits it.
  DosError Intercept(const Request& request, Forward forward) override;

 private:
  struct Rule {
    enum class Target : uint8_t { kNthCall, kEveryOfKind, kNthOfKind } target;
    CallKind kind;
    uint32_t n;
    Fault fault;
  };

  // Counts the call, logs it and answers the fault that hits it, if any.
  std::optional<Fault> Begin(const Request& request, size_t* record);
  // Records the call's answer and results.
  DosError Finish(size_t record, const Request& request, DosError result);
  // The answer of a fault that is not a short write; the call's results
  // have been set to "nothing transferred" beforehand.
  DosError Inject(const Fault& fault, CallKind kind, const char* name);

  std::vector<Rule> rules_;
  std::vector<CallRecord> log_;
  uint32_t total_ = 0;
  uint32_t perKind_[kCallKindCount] = {};
  Version version_;
  bool versionSet_ = false;
  bool extendedOverride_ = false;  // the last counted call was an injected fault
  uint16_t extended_ = 0;
};

}  // namespace platform
