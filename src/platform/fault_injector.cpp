#include "platform/fault_injector.h"

#include <cerrno>
#include <cstdio>

#include "platform/dos_errors.h"

namespace platform {

namespace {

constexpr const char* kKindNames[kCallKindCount] = {"findfirst", "delete",
                                                    "rename",    "getattributes",
                                                    "open",      "create",
                                                    "createnew", "read",
                                                    "write",     "close",
                                                    "commit",    "commitdirectory",
                                                    "replace",   "getcurrentdirectory",
                                                    "listnames", "lockdirectory"};

constexpr int kKeepHandle = -2;

bool UsesName(CallKind kind) {
  switch (kind) {
    case CallKind::kRead:
    case CallKind::kWrite:
    case CallKind::kClose:
    case CallKind::kCommit:
    case CallKind::kGetCurrentDirectory:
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
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* CallKindName(CallKind kind) {
  return kKindNames[static_cast<int>(kind)];
}

bool ParseCallKind(std::string_view name, CallKind* kind) {
  for (int i = 0; i < kCallKindCount; ++i) {
    std::string_view candidate = kKindNames[i];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t j = 0; j < name.size() && same; ++j) {
      char c = name[j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == candidate[j];
    }
    if (same) {
      *kind = static_cast<CallKind>(i);
      return true;
    }
  }
  return false;
}

void FaultInjector::FailCall(uint32_t n, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kNthCall, CallKind::kFindFirst, n, fault});
}

void FaultInjector::FailEvery(CallKind kind, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kEveryOfKind, kind, 0, fault});
}

void FaultInjector::FailNthOf(CallKind kind, uint32_t n, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kNthOfKind, kind, n, fault});
}

std::optional<Fault> FaultInjector::Begin(CallKind kind, const char* name, const char* newName,
                                          int handle, uint32_t count, size_t* record) {
  ++total_;
  uint32_t ofKind = ++perKind_[static_cast<int>(kind)];
  std::optional<Fault> hit;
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
    if (matches && rule.fault.type == Fault::Type::kShortWrite && kind != CallKind::kWrite) {
      matches = false;
    }
    if (matches) {
      hit = rule.fault;
      break;
    }
  }
  // The record goes in before the call runs: a fatal device-error hook may
  // end the program in the middle of it, and the log must still show it.
  CallRecord entry;
  entry.number = total_;
  entry.kind = kind;
  if (name != nullptr) entry.name = name;
  if (newName != nullptr) entry.newName = newName;
  entry.handle = handle;
  entry.count = count;
  entry.injected = hit.has_value();
  log_.push_back(std::move(entry));
  *record = log_.size() - 1;
  if (!hit || hit->type == Fault::Type::kShortWrite) extendedOverride_ = false;
  return hit;
}

DosError FaultInjector::Finish(size_t record, DosError result, uint32_t transferred, int handle) {
  CallRecord& entry = log_[record];
  entry.result = result;
  entry.transferred = transferred;
  if (handle != kKeepHandle) entry.handle = handle;
  entry.finished = true;
  return result;
}

DosError FaultInjector::Inject(const Fault& fault, CallKind kind, const char* name) {
  extendedOverride_ = true;
  uint8_t deviceCode = fault.deviceCode;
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
  if (GetDeviceErrorHook() == nullptr) {
    extended_ = kExtendedNoHook;
    return kAccessDenied;
  }
  extended_ = extended;
  RaiseDeviceError(deviceCode, /*isDisk=*/true);
  return kNoError;
}

ExtendedError FaultInjector::GetExtendedError() {
  if (extendedOverride_) return ExtendedError{extended_};
  return real_.GetExtendedError();
}

DosError FaultInjector::FindFirst(const char* pattern, uint8_t attributeMask) {
  size_t record;
  std::optional<Fault> fault =
      Begin(CallKind::kFindFirst, pattern, nullptr, -1, attributeMask, &record);
  if (fault.has_value()) return Finish(record, Inject(*fault, CallKind::kFindFirst, pattern));
  return Finish(record, real_.FindFirst(pattern, attributeMask));
}

DosError FaultInjector::Delete(const char* name) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kDelete, name, nullptr, -1, 0, &record);
  if (fault.has_value()) return Finish(record, Inject(*fault, CallKind::kDelete, name));
  return Finish(record, real_.Delete(name));
}

DosError FaultInjector::Rename(const char* oldName, const char* newName) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kRename, oldName, newName, -1, 0, &record);
  if (fault.has_value()) return Finish(record, Inject(*fault, CallKind::kRename, oldName));
  return Finish(record, real_.Rename(oldName, newName));
}

DosError FaultInjector::GetAttributes(const char* name, uint8_t* attributes) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kGetAttributes, name, nullptr, -1, 0, &record);
  if (fault.has_value()) {
    *attributes = 0;
    return Finish(record, Inject(*fault, CallKind::kGetAttributes, name));
  }
  return Finish(record, real_.GetAttributes(name, attributes));
}

DosError FaultInjector::Open(const char* name, Access access, int* handle) {
  size_t record;
  std::optional<Fault> fault =
      Begin(CallKind::kOpen, name, nullptr, -1, access == Access::kWrite ? 1 : 0, &record);
  if (fault.has_value()) {
    *handle = -1;
    return Finish(record, Inject(*fault, CallKind::kOpen, name), 0, -1);
  }
  DosError result = real_.Open(name, access, handle);
  return Finish(record, result, 0, *handle);
}

DosError FaultInjector::Create(const char* name, int* handle) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kCreate, name, nullptr, -1, 0, &record);
  if (fault.has_value()) {
    *handle = -1;
    return Finish(record, Inject(*fault, CallKind::kCreate, name), 0, -1);
  }
  DosError result = real_.Create(name, handle);
  return Finish(record, result, 0, *handle);
}

DosError FaultInjector::CreateNew(const char* name, uint32_t mode, int* handle) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kCreateNew, name, nullptr, -1, mode, &record);
  if (fault.has_value()) {
    *handle = -1;
    return Finish(record, Inject(*fault, CallKind::kCreateNew, name), 0, -1);
  }
  DosError result = real_.CreateNew(name, mode, handle);
  return Finish(record, result, 0, *handle);
}

DosError FaultInjector::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kRead, nullptr, nullptr, handle, count, &record);
  if (fault.has_value()) {
    *transferred = 0;
    return Finish(record, Inject(*fault, CallKind::kRead, nullptr), 0, kKeepHandle);
  }
  DosError result = real_.Read(handle, buffer, count, transferred);
  return Finish(record, result, *transferred, kKeepHandle);
}

DosError FaultInjector::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kWrite, nullptr, nullptr, handle, count, &record);
  if (fault.has_value() && fault->type == Fault::Type::kShortWrite) {
    *transferred = 0;
    uint32_t stored = fault->bytesStored < count ? fault->bytesStored : count;
    DosError result = kNoError;
    // A count of 0 would cut the file: a short write of nothing stores nothing.
    if (stored > 0) result = real_.Write(handle, data, stored, transferred);
    return Finish(record, result, *transferred, kKeepHandle);
  }
  if (fault.has_value()) {
    *transferred = 0;
    return Finish(record, Inject(*fault, CallKind::kWrite, nullptr), 0, kKeepHandle);
  }
  DosError result = real_.Write(handle, data, count, transferred);
  return Finish(record, result, *transferred, kKeepHandle);
}

DosError FaultInjector::Close(int handle) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kClose, nullptr, nullptr, handle, 0, &record);
  if (fault.has_value())
    return Finish(record, Inject(*fault, CallKind::kClose, nullptr), 0, kKeepHandle);
  return Finish(record, real_.Close(handle), 0, kKeepHandle);
}

DosError FaultInjector::Commit(int handle) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kCommit, nullptr, nullptr, handle, 0, &record);
  if (fault.has_value())
    return Finish(record, Inject(*fault, CallKind::kCommit, nullptr), 0, kKeepHandle);
  return Finish(record, real_.Commit(handle), 0, kKeepHandle);
}

DosError FaultInjector::CommitDirectory(const char* name) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kCommitDirectory, name, nullptr, -1, 0, &record);
  if (fault.has_value()) return Finish(record, Inject(*fault, CallKind::kCommitDirectory, name));
  return Finish(record, real_.CommitDirectory(name));
}

DosError FaultInjector::Replace(const char* oldName, const char* newName) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kReplace, oldName, newName, -1, 0, &record);
  if (fault.has_value()) return Finish(record, Inject(*fault, CallKind::kReplace, oldName));
  return Finish(record, real_.Replace(oldName, newName));
}

DosError FaultInjector::GetCurrentDirectory(uint8_t drive, std::string* directory) {
  size_t record;
  std::optional<Fault> fault =
      Begin(CallKind::kGetCurrentDirectory, nullptr, nullptr, -1, drive, &record);
  if (fault.has_value()) {
    directory->clear();
    return Finish(record, Inject(*fault, CallKind::kGetCurrentDirectory, nullptr));
  }
  return Finish(record, real_.GetCurrentDirectory(drive, directory));
}

DosError FaultInjector::ListNames(const char* directory, std::vector<std::string>* names) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kListNames, directory, nullptr, -1, 0, &record);
  if (fault.has_value()) {
    names->clear();
    return Finish(record, Inject(*fault, CallKind::kListNames, directory));
  }
  return Finish(record, real_.ListNames(directory, names));
}

DosError FaultInjector::LockDirectory(const char* name, bool* locked) {
  size_t record;
  std::optional<Fault> fault = Begin(CallKind::kLockDirectory, name, nullptr, -1, 0, &record);
  if (fault.has_value()) {
    *locked = false;
    return Finish(record, Inject(*fault, CallKind::kLockDirectory, name));
  }
  return Finish(record, real_.LockDirectory(name, locked));
}

std::string FaultInjector::FormatLog() const {
  std::string text;
  for (const CallRecord& entry : log_) {
    text += std::to_string(entry.number);
    text += ' ';
    text += CallKindName(entry.kind);
    if (UsesName(entry.kind)) text += " name=" + entry.name;
    if (entry.kind == CallKind::kRename || entry.kind == CallKind::kReplace) {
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
  return std::fclose(file) == 0 && ok;
}

}  // namespace platform
