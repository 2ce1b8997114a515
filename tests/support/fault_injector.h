// FaultInjector: a Platform for tests that passes every request on to
// another Platform (the real one, or the in-memory one), keeps a log of the
// calls, and makes chosen calls fail.
//
// Every request is counted but CurrentUser and Unlock. A fault hits the Nth
// counted call, every call of one verb, or the Nth call of one verb. When it
// hits, the real request is not made (a short write alone really writes its
// smaller count), and the call answers what the real platform would answer
// for the fault: an errno goes through the same errno table as the kernel's.
// A test may also look at every call before it is made (to change the
// directory in the window between two calls of a run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The verb of one of the names VerbName gives (ASCII case ignored); false
// if none.
bool ParseVerb(std::string_view name, Verb* verb);

// What a fault does to the call it hits.
struct Fault {
  enum class Type : uint8_t { kErrno, kCause, kShortWrite };
  Type type = Type::kErrno;
  int error = 0;               // kErrno: the errno the call fails with
  Cause cause = Cause::kNone;  // kCause: the failure, with `error` as its code
  uint32_t bytesStored = 0;    // kShortWrite: what the write really stores

  static Fault Errno(int error) { return Fault{Type::kErrno, error, Cause::kNone, 0}; }
  static Fault Failure(Cause cause, int code = 0) { return Fault{Type::kCause, code, cause, 0}; }
  // Only a Write is hit by a short write; other calls pass it by. The
  // write fails with kNoRoom and `code` (ENOSPC as the kernel gives it, or
  // 0 for a cause the test leaves unnamed).
  static Fault ShortWrite(uint32_t bytesStored, int code = 0) {
    return Fault{Type::kShortWrite, code, Cause::kNoRoom, bytesStored};
  }
};

// One counted call as the log keeps it.
struct CallRecord {
  uint32_t number = 0;  // 1 for the first counted call
  Verb verb = Verb::kOpen;
  std::string name;     // the name (old name of a rename, directory of a list), "" if none
  std::string newName;  // the new name of Rename
  int handle = -1;      // the handle used, or the one Open/Create answered
  uint32_t count = 0;   // bytes asked of Read/Write
  uint32_t transferred = 0;
  Cause cause = Cause::kNone;
  bool injected = false;  // a fault hit this call
  bool finished = false;  // false while the call runs (or when it never returned)
};

class FaultInjector final : public Platform {
 public:
  explicit FaultInjector(Platform& target) : target_(target) {}

  // The `n`th counted call (1 for the first) gets `fault`.
  void FailCall(uint32_t n, Fault fault);
  // Every call of `verb` gets `fault`.
  void FailEvery(Verb verb, Fault fault);
  // The `n`th call of `verb` (1 for the first) gets `fault`.
  void FailNthOf(Verb verb, uint32_t n, Fault fault);
  void ClearFaults() { rules_.clear(); }

  // Called before every counted call is made, with its record (number,
  // verb, names, handle) already in the log.
  void SetBeforeCall(std::function<void(const CallRecord&)> observer) {
    observer_ = std::move(observer);
  }

  uint32_t CallCount() const { return total_; }
  uint32_t CountOf(Verb verb) const { return perVerb_[static_cast<int>(verb)]; }
  const std::vector<CallRecord>& Log() const { return log_; }
  // One line per call: "<number> <verb> name=<..> new=<..> handle=<h>
  // count=<n> transferred=<n> cause=<c>[ injected][ unfinished]", fields
  // that do not apply left out.
  std::string FormatLog() const;
  bool WriteLog(const char* path) const;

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
  void Unlock() override { target_.Unlock(); }
  Result SyncDirectory(const char* name) override;
  Result CurrentDirectory(char drive, std::string* path) override;
  Result MayChange(const char* name) override;
  uint32_t CurrentUser() override { return target_.CurrentUser(); }

 private:
  struct Rule {
    enum class Target : uint8_t { kNthCall, kEveryOfVerb, kNthOfVerb } target;
    Verb verb;
    uint32_t n;
    Fault fault;
  };
  // The request as the log shows it, and where its results go.
  struct Request {
    Verb verb;
    const char* name = nullptr;
    const char* newName = nullptr;
    int handle = -1;
    uint32_t count = 0;
    const void* data = nullptr;
    int* newHandle = nullptr;
    uint32_t* transferred = nullptr;
  };

  // Counts the request, logs it, and either makes it (`call`) or answers
  // the fault that hits it.
  template <typename Call>
  Result Intercept(const Request& request, Call call);
  std::optional<Fault> Begin(const Request& request, size_t* record);
  Result Finish(size_t record, const Request& request, Result result);
  // The answer of an errno or cause fault on `request`, made on no file.
  Result Injected(const Fault& fault, const Request& request);
  // The name of the request, or the name its handle was opened by.
  std::string_view NameOf(const Request& request) const;

  Platform& target_;
  std::vector<Rule> rules_;
  std::vector<CallRecord> log_;
  std::function<void(const CallRecord&)> observer_;
  std::map<int, std::string> handleNames_;
  uint32_t total_ = 0;
  uint32_t perVerb_[kVerbCount] = {};
};

}  // namespace platform
