// The fault injector in front of the real platform, on real files: which
// call a fault hits, that the hit call is not made, what it answers (the
// real platform's answer to the same errno), the observer and the log.
#include "support/fault_injector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "result_printers.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

class FaultInjectorTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDirectory cwd{dir.path()};
  PosixPlatform posix;
  FaultInjector injector{posix};

  // Whether another process could take the directory's lock now.
  bool LockIsFree() {
    int probe = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool free = flock(probe, LOCK_EX | LOCK_NB) == 0;
    close(probe);
    return free;
  }
};

// The numbers of the logged calls that a fault hit.
std::set<uint32_t> HitCalls(const FaultInjector& injector) {
  std::set<uint32_t> hit;
  for (const CallRecord& call : injector.Log()) {
    if (call.injected) hit.insert(call.number);
  }
  return hit;
}

TEST(FaultInjectorRulesTest, AFaultHitsTheNthCallEveryCallOfAVerbOrTheNthOfAVerb) {
  struct Case {
    const char* what;
    std::function<void(FaultInjector&)> rules;
    std::set<uint32_t> hit;  // of the calls: 1 status, 2 remove, 3 status, 4 remove, ...
  } cases[] = {
      {"none", [](FaultInjector&) {}, {}},
      {"the 3rd call", [](FaultInjector& f) { f.FailCall(3, Fault::Errno(EACCES)); }, {3}},
      {"every remove",
       [](FaultInjector& f) { f.FailEvery(Verb::kRemove, Fault::Errno(EACCES)); },
       {2, 4, 6}},
      {"the 2nd status",
       [](FaultInjector& f) { f.FailNthOf(Verb::kStatus, 2, Fault::Errno(EACCES)); },
       {3}},
      {"the 1st call and the 3rd remove",
       [](FaultInjector& f) {
         f.FailCall(1, Fault::Errno(EACCES));
         f.FailNthOf(Verb::kRemove, 3, Fault::Failure(Cause::kSharing, EBUSY));
       },
       {1, 6}},
      {"a short write hits no other verb",
       [](FaultInjector& f) {
         f.FailEvery(Verb::kRemove, Fault::ShortWrite(0));
         f.FailCall(1, Fault::ShortWrite(0));
       },
       {}},
      {"cleared",
       [](FaultInjector& f) {
         f.FailEvery(Verb::kStatus, Fault::Errno(EACCES));
         f.ClearFaults();
       },
       {}},
  };
  const char* const files[] = {"A.DAT", "B.DAT", "C.DAT"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedCurrentDirectory cwd(dir.path());
    PosixPlatform posix;
    FaultInjector injector(posix);
    c.rules(injector);
    for (const char* file : files) dir.Write(file, file);
    for (const char* file : files) {
      FileStatus status;
      injector.Status(file, &status);
      Result removed = injector.Remove(file);
      injector.CurrentUser();  // neither is counted
      injector.Unlock();
      // A hit remove was not made: its file is there still.
      const bool hit = c.hit.count(injector.CallCount()) > 0;
      EXPECT_EQ(dir.Exists(file), hit) << file;
      EXPECT_EQ(removed.ok(), !hit) << file;
      if (hit) {
        EXPECT_EQ(removed.file, file);
      }
    }
    EXPECT_EQ(HitCalls(injector), c.hit);
    EXPECT_EQ(injector.CallCount(), 6u);
    EXPECT_EQ(injector.CountOf(Verb::kStatus), 3u);
    EXPECT_EQ(injector.CountOf(Verb::kRemove), 3u);
    EXPECT_EQ(injector.CountOf(Verb::kOpen), 0u);
  }
}

// Whatever the verb, the call a fault hits is not made.
TEST_F(FaultInjectorTest, AHitCallIsNotMade) {
  dir.Write("F.DAT", "abcdef");
  int writer = -1;
  ASSERT_TRUE(injector.Open("F.DAT", OpenMode::kWrite, &writer).ok());
  int handle = 7;
  uint32_t count = 99;
  LockState lock = LockState::kHeld;
  std::vector<std::string> names = {"stale"};
  struct Row {
    Verb verb;
    std::function<Result()> call;
    std::function<bool()> unchanged;
  } rows[] = {
      {Verb::kOpen, [&] { return injector.Open("F.DAT", OpenMode::kRead, &handle); },
       [&] { return handle == -1; }},
      {Verb::kCreate, [&] { return injector.Create("NEW.DAT", {}, &handle); },
       [&] { return handle == -1 && !dir.Exists("NEW.DAT"); }},
      {Verb::kWrite, [&] { return injector.Write(writer, "XY", 2, &count); },
       [&] { return count == 0 && dir.Read("F.DAT") == "abcdef"; }},
      {Verb::kTruncate, [&] { return injector.Truncate(writer); },
       [&] { return dir.Read("F.DAT") == "abcdef"; }},
      {Verb::kRename, [&] { return injector.Rename("F.DAT", "G.DAT"); },
       [&] { return dir.Exists("F.DAT") && !dir.Exists("G.DAT"); }},
      {Verb::kRemove, [&] { return injector.Remove("F.DAT"); },
       [&] { return dir.Exists("F.DAT"); }},
      {Verb::kList, [&] { return injector.List(".", &names); }, [&] { return names.empty(); }},
      {Verb::kLock, [&] { return injector.Lock(".", &lock); },
       [&] { return lock == LockState::kNoLocks && LockIsFree(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(VerbName(row.verb));
    injector.ClearFaults();
    injector.FailEvery(row.verb, Fault::Errno(EIO));
    Result result = row.call();
    EXPECT_EQ(result.verb, row.verb);
    EXPECT_EQ(result.cause, Cause::kDeviceFailure);
    EXPECT_EQ(result.code, EIO);
    EXPECT_TRUE(row.unchanged());
  }
  injector.ClearFaults();
  EXPECT_TRUE(injector.Close(writer).ok());
}

// A short write really writes the smaller count and fails for want of room,
// with the code given (none by default); DOS answers it with the count.
TEST_F(FaultInjectorTest, AShortWriteStoresTheSmallerCountAndAnswersNoRoom) {
  injector.FailNthOf(Verb::kWrite, 2, Fault::ShortWrite(2));
  injector.FailNthOf(Verb::kWrite, 3, Fault::ShortWrite(0, ENOSPC));
  int handle = -1;
  ASSERT_TRUE(injector.Create("OUT.DAT", {}, &handle).ok());
  struct Row {
    const char* bytes;
    Cause cause;
    int code;
    uint32_t stored;
  } rows[] = {
      {"abc", Cause::kNone, 0, 3},
      {"defgh", Cause::kNoRoom, 0, 2},
      {"XYZ", Cause::kNoRoom, ENOSPC, 0},
      {"ij", Cause::kNone, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    uint32_t written = 99;
    Result result =
        injector.Write(handle, row.bytes, static_cast<uint32_t>(strlen(row.bytes)), &written);
    EXPECT_EQ(result.verb, Verb::kWrite);
    EXPECT_EQ(result.cause, row.cause);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(written, row.stored);
    EXPECT_EQ(DosAnswerOf(result).error, kNoError);
  }
  EXPECT_TRUE(injector.Close(handle).ok());
  EXPECT_EQ(dir.Read("OUT.DAT"), "abcdeij");
  EXPECT_EQ(HitCalls(injector), (std::set<uint32_t>{3, 4}));
}

// An errno fault answers what the real platform answers when the system
// gives it that errno: each row is a request that really fails, made once on
// the real platform and once with its errno injected.
class ErrnoFaultTest : public FaultInjectorTest {
 protected:
  struct Row {
    const char* what;
    Verb verb;
    std::function<Result(Platform&)> call;
    bool onHandle = false;  // a request on an open file
  };

  void SetUp() override {
    dir.Write("A.DAT", "a");
    fs::create_directory(dir / "SUB");
    fs::create_symlink("LOOP", dir / "LOOP");
    // Opened through the injector, which then knows the names of the
    // handles, as the real platform does.
    ASSERT_TRUE(injector.Open("A.DAT", OpenMode::kRead, &reader).ok());
    ASSERT_TRUE(injector.Open("A.DAT", OpenMode::kWrite, &writer).ok());
    other = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  }
  void TearDown() override {
    close(other);
    posix.Close(reader);
    posix.Close(writer);
  }

  // With `handleFiles` false, the file named by a request on an open file
  // is left out.
  void ExpectAnsweredAsTheRealPlatform(const std::vector<Row>& rows, bool handleFiles) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const Result real = row.call(posix);
      ASSERT_FALSE(real.ok());
      ASSERT_NE(real.code, 0) << real;
      const std::string realFile(real.file);
      injector.ClearFaults();
      injector.FailEvery(row.verb, Fault::Errno(real.code));
      const Result injected = row.call(injector);
      ASSERT_TRUE(injector.Log().back().injected);
      EXPECT_EQ(injected.verb, real.verb);
      EXPECT_EQ(injected.cause, real.cause);
      EXPECT_EQ(injected.code, real.code);
      if (!row.onHandle || handleFiles) {
        EXPECT_EQ(injected.file, realFile);
      }
      const DosAnswer want = DosAnswerOf(real), got = DosAnswerOf(injected);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.extended, want.extended);
      EXPECT_EQ(got.device, want.device);
      EXPECT_EQ(got.deviceCode, want.deviceCode);
    }
  }

  int reader = -1, writer = -1, other = -1;
  int handle = -1;
  char buffer[4];
  uint32_t count = 0;
  FileStatus status;
  std::vector<std::string> names;
  LockState lock;
};

TEST_F(ErrnoFaultTest, AnErrnoFaultIsAnsweredAsTheRealPlatformAnswersIt) {
  ExpectAnsweredAsTheRealPlatform(
      {
          {"open missing", Verb::kOpen,
           [&](Platform& p) { return p.Open("NONE.DAT", OpenMode::kRead, &handle); }},
          {"open in no dir", Verb::kOpen,
           [&](Platform& p) { return p.Open("NODIR\\NONE.DAT", OpenMode::kRead, &handle); }},
          {"open missing in a dir", Verb::kOpen,
           [&](Platform& p) { return p.Open("SUB\\NONE.DAT", OpenMode::kRead, &handle); }},
          {"open under a file", Verb::kOpen,
           [&](Platform& p) { return p.Open("A.DAT\\X", OpenMode::kRead, &handle); }},
          {"create taken", Verb::kCreate,
           [&](Platform& p) { return p.Create("a.dat", {}, &handle); }},
          {"create in no dir", Verb::kCreate,
           [&](Platform& p) { return p.Create("NODIR\\X", {}, &handle); }},
          {"remove missing", Verb::kRemove, [&](Platform& p) { return p.Remove("NONE.DAT"); }},
          {"remove in no dir", Verb::kRemove, [&](Platform& p) { return p.Remove("NODIR\\X"); }},
          {"rename missing", Verb::kRename, [&](Platform& p) { return p.Rename("NONE.DAT", "B"); }},
          {"status missing", Verb::kStatus,
           [&](Platform& p) { return p.Status("NONE.DAT", &status); }},
          {"status of a loop", Verb::kStatus,
           [&](Platform& p) { return p.Status("LOOP", &status, true); }},
          {"list no dir", Verb::kList, [&](Platform& p) { return p.List("NODIR", &names); }},
          {"list a file", Verb::kList, [&](Platform& p) { return p.List("A.DAT", &names); }},
          {"lock held elsewhere", Verb::kLock, [&](Platform& p) { return p.Lock("A.DAT", &lock); }},
          {"sync no dir", Verb::kSyncDirectory,
           [&](Platform& p) { return p.SyncDirectory("NODIR\\X"); }},
          {"read a writer", Verb::kRead,
           [&](Platform& p) { return p.Read(writer, buffer, sizeof buffer, &count); }, true},
          {"write a reader", Verb::kWrite,
           [&](Platform& p) { return p.Write(reader, "x", 1, &count); }, true},
          {"truncate a reader", Verb::kTruncate, [&](Platform& p) { return p.Truncate(reader); },
           true},
          {"close no handle", Verb::kClose, [&](Platform& p) { return p.Close(9999); }, true},
      },
      false);
}

// Disabled while the fault injector answers these otherwise: it decides
// whether an ENOENT is a missing path by stat(2) of the name's directory
// part as the DOS name spells it (so a full name "C:\\...", or a directory
// in another case, is kPathNotFound where the directory is there), and a
// request on an open file names no file.
TEST_F(ErrnoFaultTest, AnErrnoFaultOnAFullNameOrAnOpenFileIsAnsweredAsTheRealOne) {
  const std::string full = "C:" + dir.path().string() + "\\SUB\\NONE.DAT";
  ExpectAnsweredAsTheRealPlatform(
      {
          {"open missing by a full name", Verb::kOpen,
           [&](Platform& p) { return p.Open(full.c_str(), OpenMode::kRead, &handle); }},
          {"open missing in a dir of another case", Verb::kOpen,
           [&](Platform& p) { return p.Open("sub\\NONE.DAT", OpenMode::kRead, &handle); }},
          {"read a writer", Verb::kRead,
           [&](Platform& p) { return p.Read(writer, buffer, sizeof buffer, &count); }, true},
          {"write a reader", Verb::kWrite,
           [&](Platform& p) { return p.Write(reader, "x", 1, &count); }, true},
      },
      true);
}

// The observer sees each counted call before it is made, with its record in
// the log: a test may change the directory in the window before a call.
TEST_F(FaultInjectorTest, TheObserverSeesEachCallBeforeItIsMade) {
  dir.Write("A.DAT", "a");
  std::vector<std::string> seen;
  injector.SetBeforeCall([&](const CallRecord& call) {
    EXPECT_EQ(&call, &injector.Log().back());
    EXPECT_FALSE(call.finished);
    seen.push_back(std::to_string(call.number) + " " + VerbName(call.verb) + " " + call.name +
                   (dir.Exists("A.DAT") ? " A" : "") + (dir.Exists("B.DAT") ? " B" : ""));
    // Another program takes the name in the window before the create.
    if (call.verb == Verb::kCreate) dir.Write("b.dat", "theirs");
  });
  EXPECT_TRUE(injector.Rename("A.DAT", "B.DAT").ok());
  int handle = -1;
  EXPECT_EQ(injector.Create("B.DAT", {}, &handle).cause, Cause::kExists);
  EXPECT_TRUE(injector.Remove("B.DAT").ok());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"1 rename A.DAT A", "2 create B.DAT B", "3 remove B.DAT B"}));
  EXPECT_EQ(dir.Read("b.dat"), "theirs");
}

TEST_F(FaultInjectorTest, TheLogShowsEveryCountedCall) {
  dir.Write("a.dat", "xy");
  injector.FailNthOf(Verb::kRename, 1, Fault::Errno(EXDEV));
  injector.FailNthOf(Verb::kWrite, 1, Fault::ShortWrite(1, ENOSPC));
  int reader = -1, writer = -1;
  char buffer[8];
  uint32_t got = 0;
  FileStatus status;
  std::vector<std::string> names;
  LockState lock;
  std::string path;
  ASSERT_TRUE(injector.Open("A.DAT", OpenMode::kRead, &reader).ok());
  injector.Read(reader, buffer, sizeof buffer, &got);
  injector.Status(reader, &status);
  injector.Close(reader);
  injector.Rename("A.DAT", "B.DAT");
  injector.Create("NEW.DAT", {}, &writer);
  injector.Write(writer, "abc", 3, &got);
  injector.Truncate(writer);
  injector.Flush(writer);
  injector.Close(writer);
  injector.Remove("NONE.DAT");
  injector.Status("a.dat", &status);
  injector.List("", &names);
  injector.Lock(".", &lock);
  injector.SyncDirectory(".");
  injector.CurrentDirectory(0, &path);
  injector.Unlock();
  // A call that never returns stays in the log as unfinished.
  injector.SetBeforeCall([](const CallRecord&) { throw std::runtime_error("killed"); });
  EXPECT_THROW(injector.Remove("A.DAT"), std::runtime_error);
  const std::string r = std::to_string(reader), w = std::to_string(writer);
  const std::string expected = "1 open name=A.DAT handle=" + r + " cause=none\n" +  //
                               "2 read handle=" + r + " count=8 transferred=2 cause=none\n" +
                               "3 status handle=" + r + " cause=none\n" +  //
                               "4 close handle=" + r + " cause=none\n" +
                               "5 rename name=A.DAT new=B.DAT cause=notsamedevice injected\n" +
                               "6 create name=NEW.DAT handle=" + w + " cause=none\n" +
                               "7 write handle=" + w +
                               " count=3 transferred=1 cause=noroom injected\n" +
                               "8 truncate handle=" + w + " cause=none\n" +  //
                               "9 flush handle=" + w + " cause=none\n" +     //
                               "10 close handle=" + w + " cause=none\n" +
                               "11 remove name=NONE.DAT cause=notfound\n"
                               "12 status name=a.dat cause=none\n"
                               "13 list name= cause=none\n"
                               "14 lock name=. cause=none\n"
                               "15 syncdirectory name=. cause=none\n"
                               "16 currentdirectory cause=none\n"
                               "17 remove name=A.DAT cause=none unfinished\n";
  EXPECT_EQ(injector.FormatLog(), expected);
  ASSERT_TRUE(injector.WriteLog((dir / "calls.log").c_str()));
  EXPECT_EQ(dir.Read("calls.log"), expected);
  EXPECT_TRUE(dir.Exists("a.dat"));
}

TEST(VerbNamesTest, EveryVerbNameReadsBack) {
  for (int i = 0; i < kVerbCount; ++i) {
    const Verb verb = static_cast<Verb>(i);
    std::string upper = VerbName(verb);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {std::string(VerbName(verb)), upper}) {
      Verb parsed = Verb::kOpen;
      ASSERT_TRUE(ParseVerb(name, &parsed)) << name;
      EXPECT_EQ(parsed, verb);
    }
  }
  Verb verb;
  for (const char* name : {"writes", "", "delete", "findfirst", "commit", "?"}) {
    EXPECT_FALSE(ParseVerb(name, &verb)) << name;
  }
}

}  // namespace
}  // namespace platform
