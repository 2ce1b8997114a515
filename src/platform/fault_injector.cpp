/*
 * Passes requests on to a target platform, counting and logging them, and makes those fail that
 * the rules pick out. Intercept drives the work: Begin counts the request, chooses a fault and
 * opens a log record, then the request is forwarded, shortened or failed by Inject, and Finish
 * completes the record. Counters, rules and log carry over between requests, so a rule for the nth
 * call depends on everything that ran before it. The extended error comes from the last injected
 * failure until a later request goes through without one.
 */
#include "platform/fault_injector.h"

#include <cerrno>
#include <cstdio>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"

namespace platform {

namespace {

// Indexed by the value of CallKind, so the order must be that of the enum. A kind without an entry
// here would leave a null pointer, which ParseCallKind would then read as a string.
constexpr const char* kKindNames[kCallKindCount] = {"findfirst",
                                                    "delete",
                                                    "rename",
                                                    "getattributes",
                                                    "open",
                                                    "create",
                                                    "createnew",
                                                    "read",
                                                    "write",
                                                    "close",
                                                    "commit",
                                                    "commitdirectory",
                                                    "getcurrentdirectory",
                                                    "listnames",
                                                    "lockdirectory",
                                                    "getstatus",
                                                    "setownerandmode"};

// Chooses the fields of a FormatLog line together with UsesHandle. A kind listed in neither switch
// is logged with a name and without a handle.
bool UsesName(CallKind kind) {
  switch (kind) {
    case CallKind::kRead:
    case CallKind::kWrite:
    case CallKind::kClose:
    case CallKind::kCommit:
    case CallKind::kGetCurrentDirectory:
    case CallKind::kSetOwnerAndMode:
      return false;
    default:
      return true;
  }
}

bool UsesHandle(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen:
    case CallKind::kCreate:
    case CallKind::kCreateNew:
    case CallKind::kRead:
    case CallKind::kWrite:
    case CallKind::kClose:
    case CallKind::kCommit:
    case CallKind::kSetOwnerAndMode:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* CallKindName(CallKind kind) {
  return kKindNames[static_cast<int>(kind)];
}

// Leaves *kind untouched when no name matches.
bool ParseCallKind(std::string_view name, CallKind* kind) {
  for (int i = 0; i < kCallKindCount; ++i) {
    std::string_view candidate = kKindNames[i];
    if (EqualIgnoringCase(candidate, name)) {
      *kind = static_cast<CallKind>(i);
      return true;
    }
  }
  return false;
}

void FaultInjector::FailCall(uint32_t n, Fault fault) {
  // The kind is only a filler here, as Begin does not look at it for this target.
  rules_.push_back(Rule{Rule::Target::kNthCall, CallKind::kFindFirst, n, fault});
}

void FaultInjector::FailEvery(CallKind kind, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kEveryOfKind, kind, 0, fault});
}

void FaultInjector::FailNthOf(CallKind kind, uint32_t n, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kNthOfKind, kind, n, fault});
}

std::optional<Fault> FaultInjector::Begin(const Request& request, size_t* record) {
  const CallKind kind = request.kind;
  ++total_;
  // Both counts include the current call before any rule is compared, so a rule's n counts from
  // one.
  uint32_t ofKind = ++perKind_[static_cast<int>(kind)];
  std::optional<Fault> hit;
  // The first matching rule in the order of adding wins. After FailEvery for writes, a later
  // FailNthOf for the second write never takes effect.
  for (const Rule& rule : rules_) {
    bool matches = false;
    switch (rule.target) {
      case Rule::Target::kNthCall:
        matches = rule.n == total_;
        break;
      case Rule::Target::kEveryOfKind:
        matches = rule.kind == kind;
        break;
      case Rule::Target::kNthOfKind:
        matches = rule.kind == kind && rule.n == ofKind;
        break;
    }
    // A short-write rule that meets another kind of call is passed over, and the search goes on to
    // the rules after it.
    if (matches && rule.fault.type == Fault::Type::kShortWrite && kind != CallKind::kWrite) {
      matches = false;
    }
    if (matches) {
      hit = rule.fault;
      break;
    }
  }
  // The record goes in before the call runs: a fatal device-error handler may
  // end the program in the middle of it, and the log must still show it.
  CallRecord entry;
  entry.number = total_;
  entry.kind = kind;
  if (request.name != nullptr) entry.name = request.name;
  if (request.newName != nullptr) entry.newName = request.newName;
  entry.handle = request.handle;
  entry.count = request.count;
  entry.injected = hit.has_value();
  log_.push_back(std::move(entry));
  *record = log_.size() - 1;
  // Without a failure to inject, GetExtendedError goes back to asking the target. For the other
  // faults Inject decides.
  if (!hit || hit->type == Fault::Type::kShortWrite) extendedOverride_ = false;
  return hit;
}

DosError FaultInjector::Finish(size_t record, const Request& request, DosError result) {
  // The record is found by index because log_ may have grown and moved during the call, for
  // instance if a device-error handler made requests of its own.
  CallRecord& entry = log_[record];
  entry.result = result;
  entry.transferred = request.transferred != nullptr ? *request.transferred : 0;
  // Open, Create and CreateNew log the handle they answered.
  if (request.newHandle != nullptr) entry.handle = *request.newHandle;
  entry.finished = true;
  return result;
}

// Returns the DOS error of the failure. An errno fault is mapped first and may turn out to be a
// short write, a plain refusal or a device failure; only the last goes on to the device-error
// handler, as does any fault given directly by device code.
DosError FaultInjector::Inject(const Fault& fault, CallKind kind, const char* name) {
  extendedOverride_ = true;
  // What the system would have said, for the messages to people.
  SetLastSystemError(fault.type == Fault::Type::kErrno ? fault.error : EIO);
  uint8_t deviceCode = fault.deviceCode;
  // A zero means that the fault names no extended code, so it is derived: device code 2 gives 13h
  // + 2 = 15h.
  uint16_t extended = fault.extended != 0 ? fault.extended : ExtendedOfDevice(deviceCode);
  if (fault.type == Fault::Type::kErrno) {
    RequestKind requestKind = RequestKind::kOther;
    if (kind == CallKind::kCreate || kind == CallKind::kCreateNew)
      requestKind = RequestKind::kCreate;
    if (kind == CallKind::kWrite) requestKind = RequestKind::kWrite;
    ErrnoOutcome outcome = MapErrno(fault.error, requestKind, name);
    // A listing that finds nothing at the name has no directory there.
    if (kind == CallKind::kListNames && (fault.error == ENOENT || fault.error == ENOTDIR)) {
      outcome.error = kPathNotFound;
      outcome.extended = kPathNotFound;
    }
    if (outcome.shortWrite) {
      // Disk full before the first byte: nothing stored, no error.
      extendedOverride_ = false;
      return kNoError;
    }
    if (!outcome.device) {
      extended_ = outcome.extended;
      return outcome.error;
    }
    deviceCode = outcome.deviceCode;
    extended = outcome.extended;
  }
  // With nobody to handle it, a device failure becomes a plain access denial, and its own extended
  // code is replaced.
  if (GetDeviceErrorHandler() == nullptr) {
    extended_ = kExtendedNoHandler;
    return kAccessDenied;
  }
  // Stored before the handler runs, because the handler may ask for the extended error or never
  // return.
  extended_ = extended;
  RaiseDeviceError(deviceCode, /*isDisk=*/true);
  return kNoError;
}

ExtendedError FaultInjector::GetExtendedError() {
  if (extendedOverride_) return ExtendedError{extended_};
  return target().GetExtendedError();
}

DosError FaultInjector::Intercept(const Request& request, Forward forward) {
  size_t record;
  std::optional<Fault> fault = Begin(request, &record);
  if (!fault.has_value()) return Finish(record, request, forward());
  if (fault->type == Fault::Type::kShortWrite) {
    // Begin lets a short write hit nothing but a Write: it really stores
    // the smaller count. A count of 0 would cut the file: a short write of
    // nothing stores nothing.
    *request.transferred = 0;
    // A fault of 10 bytes on a write of 25 stores 10; a fault of 100 stores all 25. The target is
    // called directly below because forward() would send the full count.
    const uint32_t stored = fault->bytesStored < request.count ? fault->bytesStored : request.count;
    DosError result = kNoError;
    if (stored > 0)
      result = target().Write(request.handle, request.data, stored, request.transferred);
    return Finish(record, request, result);
  }
  // Comes before Finish, which reads the transferred count and the new handle back through the
  // request for the log.
  request.ClearResults();
  return Finish(record, request, Inject(*fault, request.kind, request.name));
}

// Gives one line per call, such as "3 write handle=5 count=25 transferred=10 result=0 injected". A
// call that never reached Finish ends in "unfinished".
std::string FaultInjector::FormatLog() const {
  std::string text;
  for (const CallRecord& entry : log_) {
    text += std::to_string(entry.number);
    text += ' ';
    text += CallKindName(entry.kind);
    if (UsesName(entry.kind)) text += " name=" + entry.name;
    if (entry.kind == CallKind::kRename) {
      text += " new=" + entry.newName;
    }
    if (UsesHandle(entry.kind)) text += " handle=" + std::to_string(entry.handle);
    if (entry.kind == CallKind::kRead || entry.kind == CallKind::kWrite) {
      text += " count=" + std::to_string(entry.count);
      text += " transferred=" + std::to_string(entry.transferred);
    }
    text += " result=" + std::to_string(entry.result);
    if (entry.injected) text += " injected";
    if (!entry.finished) text += " unfinished";
    text += '\n';
  }
  return text;
}

bool FaultInjector::WriteLog(const char* path) const {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::string text = FormatLog();
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a failed write; its result counts
  // too, since buffered text may only fail to reach the disk here.
  return std::fclose(file) == 0 && ok;
}

}  // namespace platform
