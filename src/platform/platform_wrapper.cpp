/*
 * Describes each file call as a Request, pairs it with a lambda that repeats the call on the
 * target, and hands both through Pass to Intercept, whose answer goes back to the caller. The
 * lambda uses the method's own arguments, not the Request, so the description cannot alter what
 * the target receives. The result pointers are the caller's own: an override can change a result
 * after forwarding, or fill it in without forwarding. Request and lambda live on the stack for one
 * call, so an override must not keep either.
 */
#include "platform/platform_wrapper.h"

namespace platform {

// Const because it writes through the pointers and leaves the members alone. A request sets only
// the pointers its kind has, hence the null checks.
void Request::ClearResults() const {
  if (newHandle != nullptr) *newHandle = -1;
  if (transferred != nullptr) *transferred = 0;
  if (attributes != nullptr) *attributes = 0;
  if (locked != nullptr) *locked = false;
  if (directory != nullptr) directory->clear();
  if (names != nullptr) names->clear();
  // A default status reads as a regular file of size 0 with one link, so the returned error has to
  // tell that nothing was looked at.
  if (status != nullptr) *status = FileStatus();
}

// Each call of `forward` makes the request again: an override that calls it twice on a Write
// writes twice.
DosError PlatformWrapper::Intercept(const Request&, Forward forward) {
  return forward();
}

DosError PlatformWrapper::FindFirst(const char* pattern, uint8_t attributeMask) {
  // Fields not named here keep their defaults, a null pointer or handle -1, which is how an
  // override sees that they do not apply.
  Request request{.kind = CallKind::kFindFirst, .name = pattern, .count = attributeMask};
  return Pass(request, [&] { return target_.FindFirst(pattern, attributeMask); });
}

DosError PlatformWrapper::Delete(const char* name) {
  return Pass({.kind = CallKind::kDelete, .name = name}, [&] { return target_.Delete(name); });
}

DosError PlatformWrapper::Rename(const char* oldName, const char* newName) {
  Request request{.kind = CallKind::kRename, .name = oldName, .newName = newName};
  return Pass(request, [&] { return target_.Rename(oldName, newName); });
}

DosError PlatformWrapper::GetAttributes(const char* name, uint8_t* attributes) {
  Request request{.kind = CallKind::kGetAttributes, .name = name, .attributes = attributes};
  return Pass(request, [&] { return target_.GetAttributes(name, attributes); });
}

DosError PlatformWrapper::Open(const char* name, Access access, int* handle) {
  // The access mode is reduced to 1 or 0 for the description only; the target still gets `access`
  // itself.
  Request request{.kind = CallKind::kOpen,
                  .name = name,
                  .count = access == Access::kWrite ? 1u : 0u,
                  .newHandle = handle};
  return Pass(request, [&] { return target_.Open(name, access, handle); });
}

DosError PlatformWrapper::Create(const char* name, int* handle) {
  Request request{.kind = CallKind::kCreate, .name = name, .newHandle = handle};
  return Pass(request, [&] { return target_.Create(name, handle); });
}

DosError PlatformWrapper::CreateNew(const char* name, uint32_t mode, int* handle) {
  Request request{.kind = CallKind::kCreateNew, .name = name, .count = mode, .newHandle = handle};
  return Pass(request, [&] { return target_.CreateNew(name, mode, handle); });
}

DosError PlatformWrapper::Read(int handle, void* buffer, uint32_t count, uint32_t* transferred) {
  // The destination buffer is not described, so an override can change the count or the error of a
  // read but cannot reach its bytes through the Request.
  Request request{
      .kind = CallKind::kRead, .handle = handle, .count = count, .transferred = transferred};
  return Pass(request, [&] { return target_.Read(handle, buffer, count, transferred); });
}

DosError PlatformWrapper::Write(int handle, const void* data, uint32_t count,
                                uint32_t* transferred) {
  Request request{.kind = CallKind::kWrite,
                  .handle = handle,
                  .count = count,
                  .data = data,
                  .transferred = transferred};
  return Pass(request, [&] { return target_.Write(handle, data, count, transferred); });
}

DosError PlatformWrapper::Close(int handle) {
  return Pass({.kind = CallKind::kClose, .handle = handle}, [&] { return target_.Close(handle); });
}

DosError PlatformWrapper::Commit(int handle) {
  return Pass({.kind = CallKind::kCommit, .handle = handle},
              [&] { return target_.Commit(handle); });
}

DosError PlatformWrapper::CommitDirectory(const char* name) {
  return Pass({.kind = CallKind::kCommitDirectory, .name = name},
              [&] { return target_.CommitDirectory(name); });
}

DosError PlatformWrapper::ListNames(const char* directory, std::vector<std::string>* names) {
  Request request{.kind = CallKind::kListNames, .name = directory, .names = names};
  return Pass(request, [&] { return target_.ListNames(directory, names); });
}

DosError PlatformWrapper::GetStatus(const char* name, FileStatus* status) {
  Request request{.kind = CallKind::kGetStatus, .name = name, .status = status};
  return Pass(request, [&] { return target_.GetStatus(name, status); });
}

DosError PlatformWrapper::SetOwnerAndMode(int handle, uint32_t owner, uint32_t group,
                                          uint32_t mode) {
  // Only the mode is described; owner and group reach the target through the lambda, unseen by
  // Intercept.
  Request request{.kind = CallKind::kSetOwnerAndMode, .handle = handle, .count = mode};
  return Pass(request, [&] { return target_.SetOwnerAndMode(handle, owner, group, mode); });
}

DosError PlatformWrapper::LockDirectory(const char* name, bool* locked) {
  Request request{.kind = CallKind::kLockDirectory, .name = name, .locked = locked};
  return Pass(request, [&] { return target_.LockDirectory(name, locked); });
}

DosError PlatformWrapper::GetCurrentDirectory(uint8_t drive, std::string* directory) {
  Request request{.kind = CallKind::kGetCurrentDirectory, .count = drive, .directory = directory};
  return Pass(request, [&] { return target_.GetCurrentDirectory(drive, directory); });
}

}  // namespace platform
