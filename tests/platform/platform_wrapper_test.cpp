// PlatformWrapper: every file request reaches the target through the one
// intercept with its arguments described, and its results come back; the
// other requests pass by it.
#include "platform/platform_wrapper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/memory_platform.h"
#include "support/memory_disk.h"

namespace platform {
namespace {

// Checks the forwarding layer with a spy subclass placed in front of an in-memory platform. Each
// intercepted request is first noted as a value record, then either forwarded or refused. The
// tests issue requests through the spy and compare three things: the outputs the caller gets, the
// list of records, and the state and call count of the memory platform behind it. The handler and
// last-error test stacks two spies, so that a setting has to travel through both layers.
struct Seen {
  CallKind kind;
  std::string name;
  std::string newName;
  int handle;
  uint32_t count;
  // Member-wise equality lets one vector comparison check the kind, arguments and order of every
  // noted request.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// The kind prints as its number.
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << static_cast<int>(seen.kind) << " '" << seen.name << "' '" << seen.newName << "' "
       << seen.handle << " " << seen.count;
}

// Notes every request; with `refuse`, answers 5 without making it.
class Spy : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::vector<Seen> seen;
  bool refuse = false;

 protected:
  DosError Intercept(const Request& request, Forward forward) override {
    // Noted before the decision below, so refused requests are recorded too. A request without a
    // name carries a null pointer, which std::string must not be built from, hence the empty
    // string instead.
    seen.push_back(Seen{request.kind, request.name ? request.name : "",
                        request.newName ? request.newName : "", request.handle, request.count});
    if (!refuse) return forward();
    // Resets the caller's outputs, since the target never fills them on this path: an open that
    // started with handle 7 ends with -1.
    request.ClearResults();
    return kAccessDenied;
  }
};

TEST(PlatformWrapperTest, EveryFileRequestPassesTheInterceptAndReachesTheTarget) {
  MemoryPlatform memory({FileImage{"OLD.DAT", "abc", 0644, false}});
  Spy spy(memory);
  int handle = -1;
  uint32_t got = 0;
  char buffer[8];
  uint8_t attributes = 0;
  bool locked = false;
  std::string directory;
  std::vector<std::string> names;

  EXPECT_EQ(spy.FindFirst("*.DAT", 0x27), kNoError);
  // Lower case on purpose: the target still finds OLD.DAT, while the record keeps the caller's
  // spelling.
  EXPECT_EQ(spy.GetAttributes("old.dat", &attributes), kNoError);
  EXPECT_EQ(attributes, kAttrArchive);
  EXPECT_EQ(spy.Open("OLD.DAT", Access::kRead, &handle), kNoError);
  // Create below overwrites handle, and the expected list still needs this number.
  const int readHandle = handle;
  EXPECT_EQ(spy.Read(readHandle, buffer, sizeof buffer, &got), kNoError);
  EXPECT_EQ(std::string(buffer, got), "abc");
  EXPECT_EQ(spy.Close(readHandle), kNoError);
  EXPECT_EQ(spy.Create("NEW.DAT", &handle), kNoError);
  const int writeHandle = handle;
  EXPECT_EQ(spy.Write(writeHandle, "xy", 2, &got), kNoError);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(spy.Commit(writeHandle), kNoError);
  EXPECT_EQ(spy.Close(writeHandle), kNoError);
  // No later call writes to handle, so the expected list can use it directly for the close that
  // follows.
  EXPECT_EQ(spy.CreateNew("TMP.DAT", 0600, &handle), kNoError);
  EXPECT_EQ(spy.Close(handle), kNoError);
  EXPECT_EQ(spy.Rename("TMP.DAT", "TMP2.DAT"), kNoError);
  FileStatus status;
  EXPECT_EQ(spy.GetStatus("NEW.DAT", &status), kNoError);
  EXPECT_EQ(status.size, 2u);
  EXPECT_EQ(spy.Delete("NEW.DAT"), kNoError);
  EXPECT_EQ(spy.Delete("TMP2.DAT"), kNoError);
  EXPECT_EQ(spy.CommitDirectory("OLD.DAT"), kNoError);
  EXPECT_EQ(spy.ListNames("", &names), kNoError);
  EXPECT_EQ(names, std::vector<std::string>{"OLD.DAT"});
  EXPECT_EQ(spy.LockDirectory("OLD.DAT", &locked), kNoError);
  EXPECT_TRUE(locked);
  EXPECT_EQ(spy.GetCurrentDirectory(3, &directory), kNoError);
  EXPECT_EQ(directory, "MENU");

  // The count field holds whichever number a request carries: the 0x27 of the search, the buffer
  // size of a read, the 2 bytes written, the mode 0600 or drive 3. Requests that take no handle
  // show -1.
  const std::vector<Seen> expected = {
      {CallKind::kFindFirst, "*.DAT", "", -1, 0x27},
      {CallKind::kGetAttributes, "old.dat", "", -1, 0},
      {CallKind::kOpen, "OLD.DAT", "", -1, 0},
      {CallKind::kRead, "", "", readHandle, sizeof buffer},
      {CallKind::kClose, "", "", readHandle, 0},
      {CallKind::kCreate, "NEW.DAT", "", -1, 0},
      {CallKind::kWrite, "", "", writeHandle, 2},
      {CallKind::kCommit, "", "", writeHandle, 0},
      {CallKind::kClose, "", "", writeHandle, 0},
      {CallKind::kCreateNew, "TMP.DAT", "", -1, 0600},
      {CallKind::kClose, "", "", handle, 0},
      {CallKind::kRename, "TMP.DAT", "TMP2.DAT", -1, 0},
      {CallKind::kGetStatus, "NEW.DAT", "", -1, 0},
      {CallKind::kDelete, "NEW.DAT", "", -1, 0},
      {CallKind::kDelete, "TMP2.DAT", "", -1, 0},
      {CallKind::kCommitDirectory, "OLD.DAT", "", -1, 0},
      {CallKind::kListNames, "", "", -1, 0},
      {CallKind::kLockDirectory, "OLD.DAT", "", -1, 0},
      {CallKind::kGetCurrentDirectory, "", "", -1, 3},
  };
  EXPECT_EQ(spy.seen, expected);
  // The files made above were deleted again, so the image equals the starting one.
  EXPECT_EQ(memory.Image(), (DirectoryImage{FileImage{"OLD.DAT", "abc", 0644, false}}));
  // Nineteen records and nineteen calls on the target: nothing was dropped or made twice.
  EXPECT_EQ(memory.CallCount(), expected.size());

  // The requests that are not file requests pass by the intercept.
  spy.UnlockDirectory();
  // Releases the lock taken by LockDirectory above.
  EXPECT_FALSE(memory.HoldsLock());
  spy.DiskReset();
  EXPECT_EQ(spy.CurrentDrive(), 2);
  EXPECT_EQ(spy.SystemVersion().major, 5);
  EXPECT_EQ(spy.GetExtendedError().code, 0);
  EXPECT_EQ(spy.seen.size(), expected.size());
}

// The device-error handler and the last system error are the target's,
// whichever side sets them.
TEST(PlatformWrapperTest, TheHandlerAndTheLastSystemErrorAreTheTargets) {
  struct Ignoring final : DeviceErrorHandler {
    int calls = 0;
    DeviceAction OnDeviceError(uint16_t, bool) override {
      ++calls;
      return DeviceAction::kIgnore;
    }
  } handler;
  MemoryPlatform memory;
  Spy spy(memory);
  // A wrapper around a wrapper: the memory platform is two layers down.
  Spy outer(spy);
  EXPECT_EQ(outer.GetDeviceErrorHandler(), nullptr);
  outer.SetDeviceErrorHandler(&handler);
  EXPECT_EQ(memory.GetDeviceErrorHandler(), &handler);
  EXPECT_EQ(spy.GetDeviceErrorHandler(), &handler);
  memory.RaiseDeviceError(kDeviceNotReady, true);
  outer.RaiseDeviceError(kDeviceNotReady, true);
  // One error raised at the target and one at the outermost wrapper, each reaching the handler
  // once.
  EXPECT_EQ(handler.calls, 2);
  memory.SetDeviceErrorHandler(nullptr);
  EXPECT_EQ(outer.GetDeviceErrorHandler(), nullptr);
  outer.RaiseDeviceError(kDeviceNotReady, true);  // none: nothing is called
  EXPECT_EQ(handler.calls, 2);

  EXPECT_EQ(outer.LastSystemError(), 0);
  outer.SetLastSystemError(EXDEV);
  EXPECT_EQ(memory.LastSystemError(), EXDEV);
  // A different code from the one set above, so a wrapper holding its own copy would still answer
  // EXDEV and fail.
  memory.SetLastSystemError(ENOSPC);
  EXPECT_EQ(outer.LastSystemError(), ENOSPC);
  EXPECT_EQ(spy.LastSystemError(), ENOSPC);
}

TEST(PlatformWrapperTest, ARequestAnsweredWithoutTheTargetLeavesNoResults) {
  MemoryPlatform memory({FileImage{"OLD.DAT", "abc", 0644, false}});
  Spy spy(memory);
  spy.refuse = true;
  // The starting values differ from the cleared ones, so each check proves that the output was
  // overwritten.
  int handle = 7;
  uint32_t got = 9;
  char buffer[4];
  uint8_t attributes = 0xFF;
  bool locked = true;
  std::string directory = "x";
  std::vector<std::string> names = {"x"};
  EXPECT_EQ(spy.Open("OLD.DAT", Access::kRead, &handle), kAccessDenied);
  EXPECT_EQ(handle, -1);
  // Handle 5 was never opened, which does not matter because the refusal comes before the target
  // is asked.
  EXPECT_EQ(spy.Read(5, buffer, sizeof buffer, &got), kAccessDenied);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(spy.GetAttributes("OLD.DAT", &attributes), kAccessDenied);
  EXPECT_EQ(attributes, 0);
  EXPECT_EQ(spy.LockDirectory("OLD.DAT", &locked), kAccessDenied);
  EXPECT_FALSE(locked);
  EXPECT_EQ(spy.GetCurrentDirectory(0, &directory), kAccessDenied);
  EXPECT_EQ(directory, "");
  EXPECT_EQ(spy.ListNames("", &names), kAccessDenied);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(memory.CallCount(), 0u);
}

}  // namespace
}  // namespace platform
