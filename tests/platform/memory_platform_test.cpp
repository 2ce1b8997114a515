// The in-memory platform's crash model: what each kind of crash would leave
// after a few requests, and the observer that sees every counted request
// before it runs. Its answers to the requests themselves are checked by the
// contract suite, against the real platform.
#include "platform/memory_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fault_injector.h"
#include "support/memory_disk.h"

namespace platform {
namespace {

FileImage File(std::string name, std::string bytes, uint32_t mode = 0644) {
  return FileImage{std::move(name), std::move(bytes), mode, false};
}

int Open(Platform& dos, const char* name, Access access) {
  int handle = -1;
  EXPECT_EQ(dos.Open(name, access, &handle), kNoError) << name;
  return handle;
}

int Create(Platform& dos, const char* name) {
  int handle = -1;
  EXPECT_EQ(dos.Create(name, &handle), kNoError) << name;
  return handle;
}

void Write(Platform& dos, int handle, std::string_view bytes) {
  uint32_t written = 0;
  EXPECT_EQ(dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written),
            kNoError);
}

struct Scenario {
  const char* what;
  DirectoryImage start;
  std::function<void(Platform&)> steps;
  DirectoryImage killed;
  DirectoryImage namesKept;
  DirectoryImage syncedOnly;
};

TEST(MemoryPlatformCrashTest, EachCrashLeavesWhatWasMadeDurable) {
  const Scenario scenarios[] = {
      {"created and written, nothing committed",
       {File("OLD.DAT", "old")},
       [](Platform& dos) {
         int h = Create(dos, "NEW.DAT");
         Write(dos, h, "new");
         dos.Close(h);
       },
       {File("OLD.DAT", "old"), File("NEW.DAT", "new")},
       {File("OLD.DAT", "old"), File("NEW.DAT", "")},
       {File("OLD.DAT", "old")}},
      {"the file committed, its directory not",
       {File("OLD.DAT", "old")},
       [](Platform& dos) {
         int h = Create(dos, "NEW.DAT");
         Write(dos, h, "new");
         dos.Commit(h);
         Write(dos, h, "+more");
         dos.Close(h);
       },
       {File("OLD.DAT", "old"), File("NEW.DAT", "new+more")},
       {File("OLD.DAT", "old"), File("NEW.DAT", "new")},
       {File("OLD.DAT", "old")}},
      {"the file and its directory committed",
       {},
       [](Platform& dos) {
         int h = -1;
         EXPECT_EQ(dos.CreateNew("NEW.PAS", 0600, &h), kNoError);
         Write(dos, h, "new");
         dos.Commit(h);
         dos.Close(h);
         dos.CommitDirectory("NEW.PAS");
       },
       {File("NEW.PAS", "new", 0600)},
       {File("NEW.PAS", "new", 0600)},
       {File("NEW.PAS", "new", 0600)}},
      {"emptied by Create and rewritten without a commit",
       {File("A.DAT", "abc")},
       [](Platform& dos) {
         int h = Create(dos, "a.dat");
         Write(dos, h, "x");
         dos.Close(h);
       },
       {File("A.DAT", "x")},
       {File("A.DAT", "abc")},
       {File("A.DAT", "abc")}},
      {"renamed without CommitDirectory",
       {File("A.DAT", "a"), File("B.DAT", "b")},
       [](Platform& dos) { EXPECT_EQ(dos.Rename("A.DAT", "C.DAT"), kNoError); },
       {File("B.DAT", "b"), File("C.DAT", "a")},
       {File("B.DAT", "b"), File("C.DAT", "a")},
       {File("A.DAT", "a"), File("B.DAT", "b")}},
      {"deleted after CommitDirectory, its last bytes committed before",
       {File("A.DAT", "a"), File("B.DAT", "b")},
       [](Platform& dos) {
         EXPECT_EQ(dos.CommitDirectory("."), kNoError);
         int h = Open(dos, "A.DAT", Access::kWrite);
         Write(dos, h, "z");
         dos.Commit(h);
         dos.Close(h);
         EXPECT_EQ(dos.Delete("A.DAT"), kNoError);
       },
       {File("B.DAT", "b")},
       {File("B.DAT", "b")},
       {File("A.DAT", "z"), File("B.DAT", "b")}},
      {"open while renamed, written after",
       {File("A.DAT", "a")},
       [](Platform& dos) {
         int h = Open(dos, "A.DAT", Access::kWrite);
         EXPECT_EQ(dos.Rename("A.DAT", "B.DAT"), kNoError);
         Write(dos, h, "b");
         dos.Close(h);
       },
       {File("B.DAT", "b")},
       {File("B.DAT", "a")},
       {File("A.DAT", "a")}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    MemoryPlatform memory(s.start);
    s.steps(memory);
    EXPECT_EQ(memory.Image(), s.killed);
    EXPECT_EQ(memory.CrashImage(CrashKind::kKilled), s.killed);
    EXPECT_EQ(memory.CrashImage(CrashKind::kNamesKept), s.namesKept);
    EXPECT_EQ(memory.CrashImage(CrashKind::kSyncedOnly), s.syncedOnly);
    // After the crash the machine starts on the image, everything durable.
    memory.Load(s.syncedOnly);
    for (CrashKind kind : {CrashKind::kKilled, CrashKind::kNamesKept, CrashKind::kSyncedOnly}) {
      EXPECT_EQ(memory.CrashImage(kind), s.syncedOnly);
    }
  }
}

TEST(MemoryPlatformCrashTest, ObserverSeesEachCountedCallBeforeItRuns) {
  MemoryPlatform memory({File("A.DAT", "a")});
  std::vector<uint32_t> numbers;
  std::vector<DirectoryImage> before;
  memory.SetBeforeCall([&] {
    numbers.push_back(memory.CallCount());
    before.push_back(memory.Image());
  });
  int h = Create(memory, "B.DAT");
  Write(memory, h, "b");
  memory.Close(h);
  bool locked = false;
  memory.LockDirectory(".", &locked);
  // Not counted: no request of the run's files.
  memory.UnlockDirectory();
  memory.GetExtendedError();
  memory.SystemVersion();
  memory.CurrentDrive();
  memory.DiskReset();
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(before, (std::vector<DirectoryImage>{{File("A.DAT", "a")},
                                                 {File("A.DAT", "a"), File("B.DAT", "")},
                                                 {File("A.DAT", "a"), File("B.DAT", "b")},
                                                 {File("A.DAT", "a"), File("B.DAT", "b")}}));
  // A machine started again: handles closed, lock let go, counting anew.
  memory.Load(before[0]);
  EXPECT_EQ(memory.CallCount(), 0u);
  EXPECT_FALSE(memory.HoldsLock());
  EXPECT_EQ(memory.Close(h), kInvalidHandle);
  EXPECT_EQ(memory.CallCount(), 1u);
}

// The crash simulator numbers calls by the memory platform's count and
// fails them by the fault injector's: both must count the same requests.
TEST(MemoryPlatformCrashTest, CountsTheRequestsTheFaultInjectorCounts) {
  MemoryPlatform memory({File("A.DAT", "a")});
  FaultInjector injector(memory);
  int h = -1;
  uint8_t attributes = 0;
  uint32_t count = 0;
  char buffer[4];
  std::string directory;
  std::vector<std::string> names;
  bool locked = false;
  injector.FindFirst("*.*", 0x27);
  injector.GetAttributes("A.DAT", &attributes);
  injector.Open("A.DAT", Access::kRead, &h);
  injector.Read(h, buffer, sizeof buffer, &count);
  injector.Commit(h);
  injector.Close(h);
  injector.Create("B.DAT", &h);
  injector.Write(h, "b", 1, &count);
  injector.Close(h);
  injector.CreateNew("C.DAT", 0600, &h);
  injector.Close(h);
  injector.Rename("C.DAT", "D.DAT");
  injector.Delete("B.DAT");
  injector.CommitDirectory("A.DAT");
  injector.GetCurrentDirectory(0, &directory);
  injector.ListNames("", &names);
  injector.LockDirectory("A.DAT", &locked);
  injector.UnlockDirectory();
  injector.GetExtendedError();
  injector.SystemVersion();
  injector.CurrentDrive();
  injector.DiskReset();
  EXPECT_EQ(injector.CallCount(), 17u);
  EXPECT_EQ(memory.CallCount(), injector.CallCount());
  EXPECT_EQ(directory, "MENU");
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "D.DAT"}));
  memory.SetCurrentDirectory("APPS\\MENU");
  EXPECT_EQ(memory.GetCurrentDirectory(3, &directory), kNoError);
  EXPECT_EQ(directory, "APPS\\MENU");
}

TEST(MemoryPlatformCrashTest, ListNamesKeepsDirectoryOrder) {
  MemoryPlatform memory({File("B.DAT", "b"), File("A.DAT", "a"), File("C.DAT", "c")});
  EXPECT_EQ(memory.Rename("B.DAT", "D.DAT"), kNoError);
  std::vector<std::string> names;
  EXPECT_EQ(memory.ListNames(".", &names), kNoError);
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "C.DAT", "D.DAT"}));
  // The first case variant in directory order is the one found.
  memory.Load({File("x.dat", "first"), File("X.dat", "second")});
  int h = Open(memory, "X.DAT", Access::kRead);
  char buffer[8];
  uint32_t got = 0;
  EXPECT_EQ(memory.Read(h, buffer, sizeof buffer, &got), kNoError);
  EXPECT_EQ(std::string(buffer, got), "first");
}

// A test writes a file as another program would: over an existing name the
// same inode gets the bytes (and a new time of change), durable at once; a
// missing name is a new file.
TEST(MemoryPlatformCrashTest, PutFileWritesIntoTheFileOfThatName) {
  MemoryPlatform memory({File("A.DAT", "a"), File("B.DAT", "b")});
  const DirectoryImage before = memory.Image();
  memory.PutFile("A.DAT", "new a", 0600);
  memory.PutFile("C.DAT", "c");
  const DirectoryImage after = memory.CrashImage(CrashKind::kSyncedOnly);
  ASSERT_EQ(after,
            (DirectoryImage{File("A.DAT", "new a", 0600), File("B.DAT", "b"), File("C.DAT", "c")}));
  EXPECT_EQ(after[0].inode, before[0].inode);
  EXPECT_GT(after[0].modified, before[1].modified);
  EXPECT_EQ(after[1].modified, before[1].modified);
  EXPECT_NE(after[2].inode, before[0].inode);
  EXPECT_NE(after[2].inode, before[1].inode);
}

}  // namespace
}  // namespace platform
