// The fault injector in front of the real platform, on real files: which
// call a fault hits, what the hit call answers, and the log.
#include "platform/fault_injector.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

struct HookCall {
  uint16_t code;
  bool isDisk;
  uint16_t extendedSeen;
};
std::vector<HookCall> gHookCalls;

DeviceAction RecordingHook(uint16_t code, bool isDisk) {
  gHookCalls.push_back({code, isDisk, Dos().GetExtendedError().code});
  return DeviceAction::kIgnore;
}

class FaultInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gHookCalls.clear();
    previousHook = GetDeviceErrorHook();
    SetDeviceErrorHook(RecordingHook);
    InstallPlatform(&injector);
  }
  void TearDown() override {
    InstallPlatform(nullptr);
    SetDeviceErrorHook(previousHook);
  }

  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  FaultInjector injector{PosixPlatformInstance()};
  DeviceErrorHook previousHook = nullptr;
};

TEST_F(FaultInjectorTest, NthCallFailsAndItsRealCallIsNotMade) {
  dir.Write("A.DAT", "a");
  dir.Write("B.DAT", "b");
  injector.FailCall(2, Fault::Errno(EACCES));
  EXPECT_EQ(injector.Delete("NONE.DAT"), kFileNotFound);  // call 1: real
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);     // call 2: hit
  EXPECT_EQ(injector.GetExtendedError().code, kAccessDenied);
  EXPECT_TRUE(dir.Exists("A.DAT"));
  EXPECT_EQ(injector.Delete("B.DAT"), kNoError);  // call 3: real again
  EXPECT_FALSE(dir.Exists("B.DAT"));
  EXPECT_EQ(injector.GetExtendedError().code, 0);
  EXPECT_EQ(injector.CallCount(), 3u);
  EXPECT_EQ(injector.CountOf(CallKind::kDelete), 3u);
}

TEST_F(FaultInjectorTest, EveryCallOfAKindAndTheNthOfAKind) {
  dir.Write("A.DAT", "abc");
  injector.FailEvery(CallKind::kOpen, Fault::Errno(ENOENT));
  injector.FailNthOf(CallKind::kFindFirst, 2, Fault::Errno(ENOTDIR));
  int handle = -1;
  EXPECT_EQ(injector.Open("A.DAT", Access::kRead, &handle), kFileNotFound);
  EXPECT_EQ(injector.Open("NODIR\\A.DAT", Access::kRead, &handle), kPathNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kNoError);
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kPathNotFound);
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kNoError);
  // Calls that are not file requests are not counted.
  injector.SystemVersion();
  injector.GetExtendedError();
  injector.CurrentDrive();
  injector.DiskReset();
  EXPECT_EQ(injector.CallCount(), 5u);
}

TEST_F(FaultInjectorTest, ShortWriteReallyStoresTheSmallerCount) {
  injector.FailNthOf(CallKind::kWrite, 2, Fault::ShortWrite(2));
  int handle = -1;
  ASSERT_EQ(injector.Create("OUT.DAT", &handle), kNoError);
  uint32_t written = 0;
  EXPECT_EQ(injector.Write(handle, "abc", 3, &written), kNoError);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(injector.Write(handle, "defgh", 5, &written), kNoError);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(injector.Close(handle), kNoError);
  EXPECT_EQ(dir.Read("OUT.DAT"), "abcde");
}

TEST_F(FaultInjectorTest, DiskFullOnWriteIsAShortWriteOfNothing) {
  injector.FailEvery(CallKind::kWrite, Fault::Errno(ENOSPC));
  int handle = -1;
  ASSERT_EQ(injector.Create("OUT.DAT", &handle), kNoError);
  uint32_t written = 99;
  EXPECT_EQ(injector.Write(handle, "abc", 3, &written), kNoError);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(injector.Close(handle), kNoError);
  EXPECT_EQ(dir.Read("OUT.DAT"), "");
}

TEST_F(FaultInjectorTest, DiskFullOnCreateShowsNoRoomForAnEntry) {
  injector.FailEvery(CallKind::kCreate, Fault::Errno(EDQUOT));
  int handle = -1;
  EXPECT_EQ(injector.Create("OUT.DAT", &handle), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, kExtendedNoDirectoryEntry);
  EXPECT_FALSE(dir.Exists("OUT.DAT"));
}

TEST_F(FaultInjectorTest, DeviceLevelErrnoGoesToTheHookAndTheRequestIsIgnored) {
  dir.Write("A.DAT", "abc");
  struct Case {
    int error;
    uint16_t code;
  } cases[] = {{EROFS, 0}, {ENXIO, 1}, {ENOMEDIUM, 2}, {EMEDIUMTYPE, 7}, {EIO, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    gHookCalls.clear();
    injector.ClearFaults();
    injector.FailEvery(CallKind::kRead, Fault::Errno(c.error));
    int handle = -1;
    ASSERT_EQ(injector.Open("A.DAT", Access::kRead, &handle), kNoError);
    char buffer[8] = {};
    uint32_t got = 99;
    EXPECT_EQ(injector.Read(handle, buffer, sizeof buffer, &got), kNoError);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_EQ(gHookCalls[0].code, c.code);
    EXPECT_TRUE(gHookCalls[0].isDisk);
    EXPECT_EQ(gHookCalls[0].extendedSeen, 0x13 + c.code);
    EXPECT_EQ(injector.Close(handle), kNoError);
  }
}

TEST_F(FaultInjectorTest, DeviceConditionShowsItsExtendedErrorDuringTheHook) {
  dir.Write("A.DAT", "a");
  injector.FailNthOf(CallKind::kDelete, 1, Fault::Device(kDeviceNotReady));
  injector.FailNthOf(CallKind::kDelete, 2, Fault::Device(kDeviceGeneralFailure, 0x20));
  EXPECT_EQ(injector.Delete("A.DAT"), kNoError);
  EXPECT_EQ(injector.Delete("A.DAT"), kNoError);
  EXPECT_TRUE(dir.Exists("A.DAT"));  // ignored: nothing was done
  ASSERT_EQ(gHookCalls.size(), 2u);
  EXPECT_EQ(gHookCalls[0].code, kDeviceNotReady);
  EXPECT_EQ(gHookCalls[0].extendedSeen, 0x15);
  EXPECT_EQ(gHookCalls[1].code, kDeviceGeneralFailure);
  EXPECT_EQ(gHookCalls[1].extendedSeen, kExtendedSharingViolation);
}

TEST_F(FaultInjectorTest, WithoutAHookADeviceErrorAnswersAccessDenied) {
  SetDeviceErrorHook(nullptr);
  injector.FailEvery(CallKind::kDelete, Fault::Errno(EIO));
  dir.Write("A.DAT", "a");
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, 0x1F);
  EXPECT_TRUE(dir.Exists("A.DAT"));
}

TEST_F(FaultInjectorTest, SetVersionIsReported) {
  EXPECT_EQ(injector.SystemVersion().major, 5);
  injector.SetVersion(Version{2, 9});
  EXPECT_EQ(Dos().SystemVersion().major, 2);
  EXPECT_EQ(Dos().SystemVersion().minor, 9);
}

TEST_F(FaultInjectorTest, LogShowsEveryCountedCall) {
  dir.Write("a.dat", "xy");
  injector.FailNthOf(CallKind::kRename, 1, Fault::Errno(EXDEV));
  int handle = -1;
  ASSERT_EQ(injector.Open("A.DAT", Access::kRead, &handle), kNoError);
  char buffer[8];
  uint32_t got = 0;
  injector.Read(handle, buffer, sizeof buffer, &got);
  injector.Close(handle);
  EXPECT_EQ(injector.Rename("A.DAT", "B.DAT"), kNotSameDevice);
  std::string handleText = std::to_string(handle);
  std::string expected = "1 open name=A.DAT handle=" + handleText + " result=0\n" +
                         "2 read handle=" + handleText + " count=8 transferred=2 result=0\n" +
                         "3 close handle=" + handleText + " result=0\n" +
                         "4 rename name=A.DAT new=B.DAT result=17 injected\n";
  EXPECT_EQ(injector.FormatLog(), expected);
  ASSERT_TRUE(injector.WriteLog((dir / "calls.log").c_str()));
  EXPECT_EQ(dir.Read("calls.log"), expected);
}

TEST_F(FaultInjectorTest, ACallThatNeverReturnsStaysInTheLog) {
  struct Ended {};
  SetDeviceErrorHook([](uint16_t, bool) -> DeviceAction { throw Ended{}; });
  injector.FailEvery(CallKind::kDelete, Fault::Device(kDeviceWriteProtected));
  EXPECT_THROW(injector.Delete("A.DAT"), Ended);
  EXPECT_EQ(injector.FormatLog(), "1 delete name=A.DAT result=0 injected unfinished\n");
}

TEST_F(FaultInjectorTest, ListingAndLockingAreCountedAndFailed) {
  dir.Write("A.DAT", "a");
  injector.FailNthOf(CallKind::kListNames, 1, Fault::Errno(ENOENT));
  injector.FailEvery(CallKind::kLockDirectory, Fault::Errno(EAGAIN));
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(injector.ListNames(".", &names), kPathNotFound);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(injector.ListNames(".", &names), kNoError);
  EXPECT_EQ(names, std::vector<std::string>{"A.DAT"});
  bool locked = true;
  EXPECT_EQ(injector.LockDirectory("A.DAT", &locked), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, kExtendedLockViolation);
  EXPECT_FALSE(locked);
  injector.UnlockDirectory();  // passed on, not counted
  EXPECT_EQ(injector.FormatLog(),
            "1 listnames name=. result=3 injected\n"
            "2 listnames name=. result=0\n"
            "3 lockdirectory name=A.DAT result=5 injected\n");
}

TEST(CallKindTest, NamesReadBack) {
  for (int i = 0; i < kCallKindCount; ++i) {
    CallKind kind;
    ASSERT_TRUE(ParseCallKind(CallKindName(static_cast<CallKind>(i)), &kind));
    EXPECT_EQ(static_cast<int>(kind), i);
  }
  CallKind kind;
  EXPECT_TRUE(ParseCallKind("Write", &kind));
  EXPECT_EQ(kind, CallKind::kWrite);
  EXPECT_FALSE(ParseCallKind("writes", &kind));
}

}  // namespace
}  // namespace platform
