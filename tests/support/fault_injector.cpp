/*
 * Passes file requests on to another platform, target_, while counting and logging them, and
 * answers chosen ones with a failure instead. Each request method describes its call in a Request
 * and hands Intercept a lambda that makes the real call. Intercept has Begin count the request,
 * look for a matching rule and open the log entry, then runs the real call, a partial write or
 * Injected, and has Finish complete the entry. The rules must be in place before the request they
 * are meant to hit, as they are looked up when it arrives.
 */
#include "support/fault_injector.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/errno_causes.h"
#include "platform/posix_platform.h"

namespace platform {

namespace {

// A verb not listed here is logged with a name. Status is asked both by name and by handle, so
// FormatLog also looks at the entry's handle for it.
bool UsesName(Verb verb) {
  switch (verb) {
    case Verb::kRead:
    case Verb::kWrite:
    case Verb::kTruncate:
    case Verb::kFlush:
    case Verb::kClose:
    case Verb::kCurrentDirectory:
      return false;
    default:
      return true;
  }
}

// Open and Create count as using a handle because Finish logs the one they answered.
bool UsesHandle(Verb verb) {
  switch (verb) {
    case Verb::kOpen:
    case Verb::kCreate:
    case Verb::kRead:
    case Verb::kWrite:
    case Verb::kTruncate:
    case Verb::kFlush:
    case Verb::kClose:
      return true;
    default:
      return false;
  }
}

// The cause's numeric value is the index, so the names must stay in the order of the enum, and a
// new cause needs its name at the same place.
const char* CauseName(Cause cause) {
  static constexpr const char* kNames[] = {
      "none",     "notfound",      "pathnotfound",  "nohandle",       "accessdenied",
      "exists",   "badhandle",     "nomemory",      "invaliddrive",   "notsamedevice",
      "sharing",  "locked",        "noroom",        "writeprotected", "unknownunit",
      "notready", "unknownmedium", "devicefailure", "changed"};
  return kNames[static_cast<int>(cause)];
}

}  // namespace

// Compares with VerbName, so the spellings used in the log are the ones accepted, in either case.
// An unknown name leaves *verb as it was.
bool ParseVerb(std::string_view name, Verb* verb) {
  for (int i = 0; i < kVerbCount; ++i) {
    if (EqualIgnoringCase(VerbName(static_cast<Verb>(i)), name)) {
      *verb = static_cast<Verb>(i);
      return true;
    }
  }
  return false;
}

// Here n counts requests of all verbs together, from 1 for the injector's first. kOpen only fills
// the field; a rule of this kind doesn't compare the verb.
void FaultInjector::FailCall(uint32_t n, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kNthCall, Verb::kOpen, n, fault});
}

void FaultInjector::FailEvery(Verb verb, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kEveryOfVerb, verb, 0, fault});
}

// Here n counts only requests of this verb, again from 1.
void FaultInjector::FailNthOf(Verb verb, uint32_t n, Fault fault) {
  rules_.push_back(Rule{Rule::Target::kNthOfVerb, verb, n, fault});
}

// Both counts go up before the rules are compared, which is why the first request is number 1. The
// entry is answered as an index, which stays good while log_ grows.
std::optional<Fault> FaultInjector::Begin(const Request& request, size_t* record) {
  const Verb verb = request.verb;
  ++total_;
  uint32_t ofVerb = ++perVerb_[static_cast<int>(verb)];
  std::optional<Fault> hit;
  // The first matching rule in the order they were added wins. After FailEvery for writes, a
  // FailNthOf for the second write has no effect.
  for (const Rule& rule : rules_) {
    bool matches = false;
    switch (rule.target) {
      case Rule::Target::kNthCall:
        matches = rule.n == total_;
        break;
      case Rule::Target::kEveryOfVerb:
        matches = rule.verb == verb;
        break;
      case Rule::Target::kNthOfVerb:
        matches = rule.verb == verb && rule.n == ofVerb;
        break;
    }
    // Only a Write can be cut short. On another verb the rule is passed over and the search goes
    // on, so a later rule can still hit.
    if (matches && rule.fault.type == Fault::Type::kShortWrite && verb != Verb::kWrite) {
      matches = false;
    }
    if (matches) {
      hit = rule.fault;
      break;
    }
  }
  // The record goes in before the call runs: a run killed in the middle of
  // it must still show it.
  CallRecord entry;
  entry.number = total_;
  entry.verb = verb;
  if (request.name != nullptr) entry.name = request.name;
  if (request.newName != nullptr) entry.newName = request.newName;
  entry.handle = request.handle;
  entry.count = request.count;
  entry.injected = hit.has_value();
  log_.push_back(std::move(entry));
  *record = log_.size() - 1;
  // The observer runs before the real call, so it sees an entry that Finish hasn't completed yet.
  if (observer_) observer_(log_.back());
  return hit;
}

// Must run after the call or the injected answer, since it reads the caller's output values
// through the request's pointers. The result passes through unchanged.
Result FaultInjector::Finish(size_t record, const Request& request, Result result) {
  CallRecord& entry = log_[record];
  entry.cause = result.cause;
  entry.transferred = request.transferred != nullptr ? *request.transferred : 0;
  // Open and Create log the handle they answered.
  if (request.newHandle != nullptr) entry.handle = *request.newHandle;
  entry.finished = true;
  return result;
}

// A request by handle finds the name that handle was opened or created by through this injector,
// or an empty one. The view points into the request or handleNames_, so it must not outlive them.
std::string_view FaultInjector::NameOf(const Request& request) const {
  if (request.name != nullptr) return request.name;
  auto found = handleNames_.find(request.handle);
  return found == handleNames_.end() ? std::string_view() : std::string_view(found->second);
}

// Sets the handle and the transferred count as well, so that the caller doesn't go on with values
// from an earlier call. A kCause fault is answered as given; an errno is first translated to a
// cause.
Result FaultInjector::Injected(const Fault& fault, const Request& request) {
  if (request.newHandle != nullptr) *request.newHandle = -1;
  if (request.transferred != nullptr) *request.transferred = 0;
  const std::string_view name = NameOf(request);
  if (fault.type == Fault::Type::kCause) {
    return Result::Failed(request.verb, fault.cause, fault.error, name);
  }
  Cause cause = CauseOfErrno(fault.error);
  // As the real platform answers: a listing that finds nothing at the name
  // has no directory there, and nothing at a name whose directory is
  // missing is a missing path.
  if (request.verb == Verb::kList && (fault.error == ENOENT || fault.error == ENOTDIR)) {
    cause = Cause::kPathNotFound;
  }
  // This looks at the real disk: for a name in a subdirectory, a not-found fault stays so if the
  // directory exists and becomes a missing path if it doesn't. A name that can't be resolved keeps
  // the first cause.
  if (cause == Cause::kNotFound && HasDirectoryPart(name)) {
    char path[PATH_MAX], directory[PATH_MAX];
    struct stat info;
    const std::string dosName(name);
    if (ResolveDosName(dosName.c_str(), path, sizeof path) == Cause::kNone) {
      DirectoryOf(path, directory, sizeof directory);
      if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) cause = Cause::kPathNotFound;
    }
  }
  return Result::Failed(request.verb, cause, fault.error, name);
}

// Apart from a short write, a request that gets a fault never reaches target_. An injected Close
// therefore leaves the handle open there.
template <typename Call>
Result FaultInjector::Intercept(const Request& request, Call call) {
  size_t record;
  std::optional<Fault> fault = Begin(request, &record);
  if (!fault.has_value()) {
    Result result = call();
    // The name each handle was opened by, for the answers of faults on it.
    if (request.newHandle != nullptr && result.ok()) {
      handleNames_[*request.newHandle] = request.name != nullptr ? request.name : "";
    }
    return Finish(record, request, result);
  }
  if (fault->type == Fault::Type::kShortWrite) {
    // Begin lets a short write hit nothing but a Write: it really stores
    // the smaller count, and fails for want of room.
    *request.transferred = 0;
    // With a count of 100, a fault storing 30 bytes passes 30 on; one storing 500 passes all 100
    // and still answers that there is no room.
    const uint32_t stored = fault->bytesStored < request.count ? fault->bytesStored : request.count;
    if (stored > 0) {
      Result written = target_.Write(request.handle, request.data, stored, request.transferred);
      // A real failure of the partial write is answered in place of the injected one, though the
      // entry stays marked as injected.
      if (!written.ok()) return Finish(record, request, written);
    }
    return Finish(record, request,
                  Result::Failed(Verb::kWrite, Cause::kNoRoom, fault->error, NameOf(request)));
  }
  return Finish(record, request, Injected(*fault, request));
}

// The count field carries the mode, 1 for writing and 0 otherwise. FormatLog doesn't print it for
// this verb; it shows only in the record.
Result FaultInjector::Open(const char* name, OpenMode mode, int* handle) {
  return Intercept({.verb = Verb::kOpen,
                    .name = name,
                    .count = mode == OpenMode::kWrite ? 1u : 0u,
                    .newHandle = handle},
                   [&] { return target_.Open(name, mode, handle); });
}

Result FaultInjector::Create(const char* name, const Ownership& ownership, int* handle) {
  return Intercept({.verb = Verb::kCreate, .name = name, .newHandle = handle},
                   [&] { return target_.Create(name, ownership, handle); });
}

Result FaultInjector::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  return Intercept(
      {.verb = Verb::kRead, .handle = handle, .count = count, .transferred = transferred},
      [&] { return target_.Read(handle, buffer, count, transferred); });
}

// The data goes into the request because Intercept itself writes the first part of a short write.
Result FaultInjector::Write(int handle, const void* data, uint32_t count, uint32_t* transferred) {
  return Intercept({.verb = Verb::kWrite,
                    .handle = handle,
                    .count = count,
                    .data = data,
                    .transferred = transferred},
                   [&] { return target_.Write(handle, data, count, transferred); });
}

Result FaultInjector::Truncate(int handle) {
  return Intercept({.verb = Verb::kTruncate, .handle = handle},
                   [&] { return target_.Truncate(handle); });
}

Result FaultInjector::Flush(int handle) {
  return Intercept({.verb = Verb::kFlush, .handle = handle}, [&] { return target_.Flush(handle); });
}

Result FaultInjector::Close(int handle) {
  return Intercept({.verb = Verb::kClose, .handle = handle}, [&] { return target_.Close(handle); });
}

Result FaultInjector::Rename(const char* from, const char* to) {
  return Intercept({.verb = Verb::kRename, .name = from, .newName = to},
                   [&] { return target_.Rename(from, to); });
}

Result FaultInjector::Remove(const char* name) {
  return Intercept({.verb = Verb::kRemove, .name = name}, [&] { return target_.Remove(name); });
}

// The status is cleared here because Injected resets only handles and transferred counts. List,
// Lock and CurrentDirectory clear their outputs for the same reason.
Result FaultInjector::Status(const char* name, FileStatus* status, bool followLink) {
  *status = FileStatus();
  return Intercept({.verb = Verb::kStatus, .name = name},
                   [&] { return target_.Status(name, status, followLink); });
}

// Shares its verb with the form by name, so FailNthOf counts both forms together.
Result FaultInjector::Status(int handle, FileStatus* status) {
  *status = FileStatus();
  return Intercept({.verb = Verb::kStatus, .handle = handle},
                   [&] { return target_.Status(handle, status); });
}

Result FaultInjector::List(const char* directory, std::vector<std::string>* names) {
  names->clear();
  return Intercept({.verb = Verb::kList, .name = directory},
                   [&] { return target_.List(directory, names); });
}

Result FaultInjector::Lock(const char* name, LockState* state) {
  *state = LockState::kNoLocks;
  return Intercept({.verb = Verb::kLock, .name = name}, [&] { return target_.Lock(name, state); });
}

Result FaultInjector::SyncDirectory(const char* name) {
  return Intercept({.verb = Verb::kSyncDirectory, .name = name},
                   [&] { return target_.SyncDirectory(name); });
}

Result FaultInjector::CurrentDirectory(char drive, std::string* path) {
  path->clear();
  return Intercept({.verb = Verb::kCurrentDirectory},
                   [&] { return target_.CurrentDirectory(drive, path); });
}

Result FaultInjector::MayChange(const char* name) {
  return Intercept({.verb = Verb::kAccess, .name = name}, [&] { return target_.MayChange(name); });
}

// After its number and verb, a short write's line reads like "handle=5 count=100 transferred=30
// cause=noroom injected".
std::string FaultInjector::FormatLog() const {
  std::string text;
  for (const CallRecord& entry : log_) {
    text += std::to_string(entry.number);
    text += ' ';
    text += VerbName(entry.verb);
    if (UsesName(entry.verb) && (entry.verb != Verb::kStatus || entry.handle < 0)) {
      text += " name=" + entry.name;
    }
    if (entry.verb == Verb::kRename) text += " new=" + entry.newName;
    if (UsesHandle(entry.verb) || (entry.verb == Verb::kStatus && entry.handle >= 0)) {
      text += " handle=" + std::to_string(entry.handle);
    }
    if (entry.verb == Verb::kRead || entry.verb == Verb::kWrite) {
      text += " count=" + std::to_string(entry.count);
      text += " transferred=" + std::to_string(entry.transferred);
    }
    text += std::string(" cause=") + CauseName(entry.cause);
    if (entry.injected) text += " injected";
    // Shows up when the log is formatted during a call, for instance from the observer.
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
  // Closing writes out what is still buffered, so its failure counts too. It stands first so that
  // the file is closed even after a failed write.
  return std::fclose(file) == 0 && ok;
}

}  // namespace platform
