// The fault injector in front of the real platform, on real files: which
// call a fault hits, what the hit call answers, and the log.
#include "platform/fault_injector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

// File requests go through the injector, which either hands them to the real platform in a
// temporary directory or answers them with a planned fault. The tests then compare the answer, the
// extended error, the files on disk and the call log, because a fault must look real to the caller
// and yet leave the disk alone, apart from a short write. Device-level faults pass through the
// recording handler first, and its notes show what was in force during the callback. Faults must
// be planned before the calls they are to hit.
struct HandlerCall {
  uint16_t code;
  bool isDisk;
  uint16_t extendedSeen;
};

// Notes every device failure with the extended error that `dos` shows
// meanwhile, and answers Ignore.
class RecordingHandler final : public DeviceErrorHandler {
 public:
  explicit RecordingHandler(Platform& dos) : dos_(dos) {}
  std::vector<HandlerCall> calls;

  DeviceAction OnDeviceError(uint16_t code, bool isDisk) override {
    // The extended error is read inside the callback, which proves that it is set before the
    // handler runs; a look after the request could not tell.
    calls.push_back({code, isDisk, dos_.GetExtendedError().code});
    return DeviceAction::kIgnore;
  }

 private:
  // Not owned. The fixture passes the injector, so the error noted is the one its callers would
  // see.
  Platform& dos_;
};

class FaultInjectorTest : public ::testing::Test {
 protected:
  // Needed by the tests of ignored device errors: with no handler set the same faults answer
  // access denied.
  void SetUp() override { injector.SetDeviceErrorHandler(&handler); }

  // The order of these members matters. The directory is entered before the platform is made in
  // it, and the injector and the handler each refer to a member above them. Destruction runs the
  // other way, so cwd goes before the directory it refers to.
  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform posix;
  FaultInjector injector{posix};
  RecordingHandler handler{injector};
};

TEST_F(FaultInjectorTest, NthCallFailsAndItsRealCallIsNotMade) {
  dir.Write("A.DAT", "a");
  dir.Write("B.DAT", "b");
  // The number counts requests of all kinds from 1, and a request that fails for real takes a
  // number too.
  injector.FailCall(2, Fault::Errno(EACCES));
  EXPECT_EQ(injector.Delete("NONE.DAT"), kFileNotFound);  // call 1: real
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);     // call 2: hit
  EXPECT_EQ(injector.GetExtendedError().code, kAccessDenied);
  EXPECT_TRUE(dir.Exists("A.DAT"));
  EXPECT_EQ(injector.Delete("B.DAT"), kNoError);  // call 3: real again
  EXPECT_FALSE(dir.Exists("B.DAT"));
  // The successful delete has cleared the extended error of the injected failure.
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
  // The same ENOENT gives another answer here, because the directory in the name does not exist; a
  // missing file in an existing directory is file not found.
  EXPECT_EQ(injector.Open("NODIR\\A.DAT", Access::kRead, &handle), kPathNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kNoError);
  // The number is counted within the kind: this is the fourth request but the second FindFirst.
  // The fault is used once, so the next call is real again.
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kPathNotFound);
  EXPECT_EQ(injector.FindFirst("A.DAT", 0x27), kNoError);
  // Calls that are not file requests are not counted.
  injector.SystemVersion();
  injector.GetExtendedError();
  injector.CurrentDrive();
  injector.DiskReset();
  // Two opens and three FindFirst calls.
  EXPECT_EQ(injector.CallCount(), 5u);
}

TEST_F(FaultInjectorTest, ShortWriteReallyStoresTheSmallerCount) {
  injector.FailNthOf(CallKind::kWrite, 2, Fault::ShortWrite(2));
  int handle = -1;
  ASSERT_EQ(injector.Create("OUT.DAT", &handle), kNoError);
  uint32_t written = 0;
  EXPECT_EQ(injector.Write(handle, "abc", 3, &written), kNoError);
  EXPECT_EQ(written, 3u);
  // A short write answers no error, so only the count tells the caller. Two of the five bytes are
  // really stored, which makes the file "abc" followed by "de".
  EXPECT_EQ(injector.Write(handle, "defgh", 5, &written), kNoError);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(injector.Close(handle), kNoError);
  EXPECT_EQ(dir.Read("OUT.DAT"), "abcde");
}

TEST_F(FaultInjectorTest, DiskFullOnWriteIsAShortWriteOfNothing) {
  injector.FailEvery(CallKind::kWrite, Fault::Errno(ENOSPC));
  int handle = -1;
  ASSERT_EQ(injector.Create("OUT.DAT", &handle), kNoError);
  // A value the call must overwrite, so that the 0 below is known to come from the injector.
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
  // The plain answer is the same as for a refused access; only the extended error shows that there
  // was no room.
  EXPECT_EQ(injector.GetExtendedError().code, kExtendedNoDirectoryEntry);
  EXPECT_FALSE(dir.Exists("OUT.DAT"));
}

TEST_F(FaultInjectorTest, DeviceLevelErrnoGoesToTheHandlerAndTheRequestIsIgnored) {
  dir.Write("A.DAT", "abc");
  struct Case {
    int error;
    uint16_t code;
  } cases[] = {{EROFS, 0}, {ENXIO, 1}, {ENOMEDIUM, 2}, {EMEDIUMTYPE, 7}, {EIO, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    handler.calls.clear();
    // The fault of the row before would otherwise still stand for the same kind of call.
    injector.ClearFaults();
    injector.FailEvery(CallKind::kRead, Fault::Errno(c.error));
    int handle = -1;
    ASSERT_EQ(injector.Open("A.DAT", Access::kRead, &handle), kNoError);
    char buffer[8] = {};
    uint32_t got = 99;
    // An ignored read looks like the end of the file: no error and no bytes. The handler's notes
    // are the only sign of the failure.
    EXPECT_EQ(injector.Read(handle, buffer, sizeof buffer, &got), kNoError);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].code, c.code);
    EXPECT_TRUE(handler.calls[0].isDisk);
    // The extended code is the device code plus 13h, so EROFS with 0 shows 13h and EIO with 12
    // shows 1Fh.
    EXPECT_EQ(handler.calls[0].extendedSeen, 0x13 + c.code);
    EXPECT_EQ(injector.Close(handle), kNoError);
  }
}

TEST_F(FaultInjectorTest, DeviceConditionShowsItsExtendedErrorDuringTheHandler) {
  dir.Write("A.DAT", "a");
  injector.FailNthOf(CallKind::kDelete, 1, Fault::Device(kDeviceNotReady));
  // The second argument replaces the extended error that would follow from the device code. The
  // fault before it has none and shows 15h.
  injector.FailNthOf(CallKind::kDelete, 2, Fault::Device(kDeviceGeneralFailure, 0x20));
  EXPECT_EQ(injector.Delete("A.DAT"), kNoError);
  EXPECT_EQ(injector.Delete("A.DAT"), kNoError);
  EXPECT_TRUE(dir.Exists("A.DAT"));  // ignored: nothing was done
  ASSERT_EQ(handler.calls.size(), 2u);
  EXPECT_EQ(handler.calls[0].code, kDeviceNotReady);
  EXPECT_EQ(handler.calls[0].extendedSeen, 0x15);
  EXPECT_EQ(handler.calls[1].code, kDeviceGeneralFailure);
  EXPECT_EQ(handler.calls[1].extendedSeen, kExtendedSharingViolation);
}

TEST_F(FaultInjectorTest, WithoutAHandlerADeviceErrorAnswersAccessDenied) {
  injector.SetDeviceErrorHandler(nullptr);
  injector.FailEvery(CallKind::kDelete, Fault::Errno(EIO));
  dir.Write("A.DAT", "a");
  // With nobody to answer Ignore the request fails, and the extended error keeps the device
  // condition: 13h plus 12 is 1Fh.
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, 0x1F);
  EXPECT_TRUE(dir.Exists("A.DAT"));
}

TEST_F(FaultInjectorTest, SetVersionIsReportedAndHidesTheExtendedErrorBeforeVersion3) {
  EXPECT_EQ(injector.SystemVersion().major, 5);
  injector.FailEvery(CallKind::kDelete, Fault::Errno(EBUSY));
  // The file was not created, yet the answer is not file not found, since the injected fault comes
  // in place of the real delete.
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);
  EXPECT_EQ(injector.ExtendedErrorIfAvailable(), kExtendedSharingViolation);
  injector.SetVersion(Version{2, 9});
  EXPECT_EQ(injector.SystemVersion().major, 2);
  EXPECT_EQ(injector.SystemVersion().minor, 9);
  EXPECT_EQ(injector.Delete("A.DAT"), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, kExtendedSharingViolation);
  // Only this call looks at the version. GetExtendedError still gives the stored code under 2.9,
  // so code that supports old versions has to ask here.
  EXPECT_EQ(injector.ExtendedErrorIfAvailable(), 0);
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
  // The handle comes from the real platform and can differ from run to run, so it is put into the
  // expected text.
  std::string handleText = std::to_string(handle);
  // Names appear as the caller wrote them, here in upper case although the file is a.dat. The read
  // shows both the 8 bytes asked for and the 2 received.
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
  // Throwing stands in for a handler that does not come back to the request.
  struct Ending final : DeviceErrorHandler {
    DeviceAction OnDeviceError(uint16_t, bool) override { throw Ended{}; }
  } ending;
  injector.SetDeviceErrorHandler(&ending);
  injector.FailEvery(CallKind::kDelete, Fault::Device(kDeviceWriteProtected));
  EXPECT_THROW(injector.Delete("A.DAT"), Ended);
  // The record is in the log before the handler runs, so it survives the exception. Its result is
  // still 0, and only the last word tells it from a success.
  EXPECT_EQ(injector.FormatLog(), "1 delete name=A.DAT result=0 injected unfinished\n");
}

TEST_F(FaultInjectorTest, ListingAndLockingAreCountedAndFailed) {
  dir.Write("A.DAT", "a");
  injector.FailNthOf(CallKind::kListNames, 1, Fault::Errno(ENOENT));
  injector.FailEvery(CallKind::kLockDirectory, Fault::Errno(EAGAIN));
  // The old entry shows that a failed listing empties the vector instead of leaving it as it was.
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(injector.ListNames(".", &names), kPathNotFound);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(injector.ListNames(".", &names), kNoError);
  EXPECT_EQ(names, std::vector<std::string>{"A.DAT"});
  bool locked = true;
  // EAGAIN on the lock answers access denied, with the lock violation in the extended error, and
  // resets the flag that was true before.
  EXPECT_EQ(injector.LockDirectory("A.DAT", &locked), kAccessDenied);
  EXPECT_EQ(injector.GetExtendedError().code, kExtendedLockViolation);
  EXPECT_FALSE(locked);
  injector.UnlockDirectory();  // passed on, not counted
  EXPECT_EQ(injector.FormatLog(),
            "1 listnames name=. result=3 injected\n"
            "2 listnames name=. result=0\n"
            "3 lockdirectory name=A.DAT result=5 injected\n");
}

// The handler and the last errno are the real platform's, whichever layer
// sets or reads them: a failure that the real platform itself meets (a FIFO
// that nobody reads refuses a writer with ENXIO, a device-level errno)
// reaches the handler set on the injector, and the errno of a fault that the
// injector makes is the one the real platform reports.
TEST_F(FaultInjectorTest, TheHandlerAndTheErrnoAreSharedWithTheWrappedPlatform) {
  EXPECT_EQ(posix.GetDeviceErrorHandler(), &handler);
  ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
  int handle = 7;
  EXPECT_EQ(injector.Open("PIPE.DAT", Access::kWrite, &handle), kNoError);
  // The open answered no error, so only the handle, changed from 7 to -1, shows that nothing was
  // opened.
  EXPECT_EQ(handle, -1);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].code, kDeviceUnknownUnit);
  EXPECT_TRUE(handler.calls[0].isDisk);
  EXPECT_EQ(handler.calls[0].extendedSeen, 0x14);
  EXPECT_FALSE(injector.Log()[0].injected);
  EXPECT_EQ(injector.LastSystemError(), ENXIO);

  injector.FailNthOf(CallKind::kDelete, 1, Fault::Errno(EXDEV));
  // The injected failure leaves the FIFO in place, which gives the real delete below something to
  // remove.
  EXPECT_EQ(injector.Delete("PIPE.DAT"), kNotSameDevice);
  EXPECT_EQ(posix.LastSystemError(), EXDEV);
  EXPECT_EQ(injector.LastSystemError(), EXDEV);
  EXPECT_EQ(injector.Delete("PIPE.DAT"), kNoError);  // real: clears it
  EXPECT_EQ(injector.LastSystemError(), 0);

  // Set on the real platform, it is the injector's too.
  RecordingHandler other{posix};
  posix.SetDeviceErrorHandler(&other);
  EXPECT_EQ(injector.GetDeviceErrorHandler(), &other);
  injector.FailEvery(CallKind::kCommit, Fault::Errno(EIO));
  // No file with this handle was opened here; the fault answers before the real platform is asked.
  EXPECT_EQ(injector.Commit(99), kNoError);
  EXPECT_EQ(other.calls.size(), 1u);
  // Still the one call from the FIFO: the newer handler has replaced this one in both layers.
  EXPECT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(posix.LastSystemError(), EIO);
}

TEST(CallKindTest, NamesReadBack) {
  // Relies on the kinds being numbered from 0 without gaps, so a new kind needs a name that reads
  // back to its own number.
  for (int i = 0; i < kCallKindCount; ++i) {
    CallKind kind;
    ASSERT_TRUE(ParseCallKind(CallKindName(static_cast<CallKind>(i)), &kind));
    EXPECT_EQ(static_cast<int>(kind), i);
  }
  CallKind kind;
  EXPECT_TRUE(ParseCallKind("Write", &kind));
  EXPECT_EQ(kind, CallKind::kWrite);
  // Case is ignored, but the whole word has to match.
  EXPECT_FALSE(ParseCallKind("writes", &kind));
}

}  // namespace
}  // namespace platform
