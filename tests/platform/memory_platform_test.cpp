// The in-memory platform's own model: what each kind of crash would leave
// after a few requests (the unordered crash's subsets of the name changes
// among them), the identities that a crash and a reload keep,
// PutFile, directory order, and the observer that sees every counted request
// before it runs. Its answers to the requests themselves are checked by the
// contract suite, against the real platform.
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "result_printers.h"
#include "support/fault_injector.h"
#include "support/memory_disk.h"

namespace platform {
namespace {

// Checks the in-memory platform's crash model by running short scripts of requests and comparing
// directory images. Each scenario loads a starting image into a MemoryPlatform, runs its steps and
// compares what three kinds of crash would leave; the result of the harshest one is then loaded as
// a new start. Later tests record the call count and the image from a callback run before each
// counted request, and send the same requests through a FaultInjector so that the two counters can
// be compared. The last one covers the order of names, which the image comparisons depend on too.
FileImage File(std::string name, std::string bytes, uint32_t mode = 0644) {
  return FileImage{std::move(name), std::move(bytes), mode, false};
}

int Open(Platform& dos, const char* name, OpenMode mode) {
  int handle = -1;
  Result result = dos.Open(name, mode, &handle);
  EXPECT_TRUE(result.ok()) << result;
  return handle;
}

int Create(Platform& dos, const char* name, Ownership ownership = {.mode = 0644}) {
  int handle = -1;
  Result result = dos.Create(name, ownership, &handle);
  EXPECT_TRUE(result.ok()) << result;
  return handle;
}

void Write(Platform& dos, int handle, std::string_view bytes) {
  uint32_t written = 0;
  Result result = dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  EXPECT_TRUE(result.ok()) << result;
}

FileStatus StatusOf(Platform& dos, const char* name) {
  FileStatus status;
  Result result = dos.Status(name, &status);
  EXPECT_TRUE(result.ok()) << result;
  return status;
}

// One script and the three images it must leave. Images are compared entry by entry in directory
// order, so the order inside each list matters as much as names, bytes and modes.
struct Scenario {
  const char* what;
  DirectoryImage start;
  // Runs on a platform freshly loaded with `start`, whose names and bytes all count as durable
  // already.
  std::function<void(Platform&)> steps;
  // Every name change and every written byte survives, committed or not, so this is also the live
  // image after the steps.
  DirectoryImage killed;
  // Name changes survive without CommitDirectory, but each file falls back to the bytes of its
  // last Commit, which is nothing for a file never committed.
  DirectoryImage namesKept;
  // Names fall back to the last durable directory, and each file it lists has the bytes last
  // committed to that file.
  DirectoryImage syncedOnly;
};

TEST(MemoryPlatformCrashTest, EachCrashLeavesWhatWasMadeDurable) {
  const Scenario scenarios[] = {
      {"created and written, nothing flushed",
       {File("OLD.DAT", "old")},
       [](Platform& dos) {
         int h = Create(dos, "NEW.DAT");
         Write(dos, h, "new");
         dos.Close(h);
       },
       {File("OLD.DAT", "old"), File("NEW.DAT", "new")},
       {File("OLD.DAT", "old"), File("NEW.DAT", "")},
       {File("OLD.DAT", "old")}},
      {"the file flushed, its directory not synced",
       {File("OLD.DAT", "old")},
       [](Platform& dos) {
         int h = Create(dos, "NEW.DAT");
         Write(dos, h, "new");
         dos.Flush(h);
         Write(dos, h, "+more");
         dos.Close(h);
       },
       {File("OLD.DAT", "old"), File("NEW.DAT", "new+more")},
       {File("OLD.DAT", "old"), File("NEW.DAT", "new")},
       {File("OLD.DAT", "old")}},
      {"the directory synced, the file not flushed: a name of an empty file",
       {},
       [](Platform& dos) {
         int h = Create(dos, "NEW.DAT");
         Write(dos, h, "new");
         dos.SyncDirectory("NEW.DAT");
         dos.Close(h);
       },
       {File("NEW.DAT", "new")},
       {File("NEW.DAT", "")},
       {File("NEW.DAT", "")}},
      {"the file flushed and its directory synced",
       {},
       [](Platform& dos) {
         int h = Create(dos, "NEW.PAS", {.mode = 0600});
         Write(dos, h, "new");
         dos.Flush(h);
         dos.Close(h);
         dos.SyncDirectory("NEW.PAS");
       },
       {File("NEW.PAS", "new", 0600)},
       {File("NEW.PAS", "new", 0600)},
       {File("NEW.PAS", "new", 0600)}},
      {"rewritten in place and cut, not flushed",
       {File("A.DAT", "abc")},
       [](Platform& dos) {
         int h = Open(dos, "a.dat", OpenMode::kWrite);
         Write(dos, h, "x");
         dos.Truncate(h);
         dos.Close(h);
       },
       {File("A.DAT", "x")},
       {File("A.DAT", "abc")},
       {File("A.DAT", "abc")}},
      {"renamed, the directory not synced",
       {File("A.DAT", "a"), File("B.DAT", "b")},
       [](Platform& dos) { EXPECT_TRUE(dos.Rename("A.DAT", "C.DAT").ok()); },
       {File("B.DAT", "b"), File("C.DAT", "a")},
       {File("B.DAT", "b"), File("C.DAT", "a")},
       {File("A.DAT", "a"), File("B.DAT", "b")}},
      {"removed after the directory was synced, its last bytes flushed before",
       {File("A.DAT", "a"), File("B.DAT", "b")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.SyncDirectory(".").ok());
         int h = Open(dos, "A.DAT", OpenMode::kWrite);
         Write(dos, h, "z");
         dos.Flush(h);
         dos.Close(h);
         EXPECT_TRUE(dos.Remove("A.DAT").ok());
       },
       {File("B.DAT", "b")},
       {File("B.DAT", "b")},
       {File("A.DAT", "z"), File("B.DAT", "b")}},
      {"open while renamed, written after",
       {File("A.DAT", "a")},
       [](Platform& dos) {
         int h = Open(dos, "A.DAT", OpenMode::kWrite);
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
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
    for (CrashKind kind : {CrashKind::kKilled, CrashKind::kNamesKept, CrashKind::kSyncedOnly}) {
      EXPECT_EQ(memory.CrashImages(kind), std::vector<DirectoryImage>{memory.CrashImage(kind)});
    }
    // The unordered crash keeps from none of the name changes to all of them.
    const std::vector<DirectoryImage> any = memory.CrashImages(CrashKind::kAnyNamesKept);
    ASSERT_FALSE(any.empty());
    EXPECT_EQ(any.front(), s.syncedOnly);
    EXPECT_EQ(any.back(), s.namesKept);
    // After the crash the machine starts on the image, everything durable.
    memory.Load(s.syncedOnly);
    for (CrashKind kind : {CrashKind::kKilled, CrashKind::kNamesKept, CrashKind::kSyncedOnly}) {
      EXPECT_EQ(memory.CrashImage(kind), s.syncedOnly);
    }
    EXPECT_EQ(memory.CrashImages(CrashKind::kAnyNamesKept),
              std::vector<DirectoryImage>{s.syncedOnly});
  }
}

// A directory as the unordered crash's tests compare it: name to bytes.
using Names = std::map<std::string, std::string>;

// The distinct directories of `images`, each checked to be one that a file
// system can leave: no name twice in any letter case, no file under two.
std::set<Names> DistinctStates(const std::vector<DirectoryImage>& images) {
  std::set<Names> states;
  for (const DirectoryImage& image : images) {
    Names names;
    std::set<std::string> folded;
    std::set<uint64_t> inodes;
    for (const FileImage& file : image) {
      EXPECT_TRUE(folded.insert(AsciiUpper(file.name)).second) << "two entries named " << file.name;
      EXPECT_TRUE(inodes.insert(file.inode).second) << "a file under two names: " << file.name;
      names[file.name] = file.bytes;
    }
    states.insert(std::move(names));
  }
  return states;
}

struct Unordered {
  const char* what;
  DirectoryImage start;
  std::function<void(Platform&)> steps;
  std::set<Names> states;
};

// Any subset of the name changes since the last sync, in no order, as long
// as a real file system could leave it: a file's own changes in their
// order, and a name taken only with the change that freed it.
TEST(MemoryPlatformCrashTest, AnUnorderedCrashKeepsAnySubsetOfTheNameChanges) {
  const Unordered cases[] = {
      {"a creation, a rename and a removal, each kept or not",
       {File("A.DAT", "a"), File("D.DAT", "d")},
       [](Platform& dos) {
         int h = Create(dos, "C.DAT");
         Write(dos, h, "c");
         dos.Flush(h);
         Write(dos, h, "+not flushed");
         dos.Close(h);
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
         EXPECT_TRUE(dos.Remove("D.DAT").ok());
       },
       {{{"A.DAT", "a"}, {"D.DAT", "d"}},
        {{"A.DAT", "a"}, {"D.DAT", "d"}, {"C.DAT", "c"}},
        {{"B.DAT", "a"}, {"D.DAT", "d"}},
        {{"A.DAT", "a"}},
        {{"B.DAT", "a"}, {"D.DAT", "d"}, {"C.DAT", "c"}},
        {{"A.DAT", "a"}, {"C.DAT", "c"}},
        {{"B.DAT", "a"}},
        {{"B.DAT", "a"}, {"C.DAT", "c"}}}},
      {"A to B, then C to A: A holds C's file only once B holds A's",
       {File("A.DAT", "a"), File("C.DAT", "c")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
         EXPECT_TRUE(dos.Rename("C.DAT", "A.DAT").ok());
       },
       {{{"A.DAT", "a"}, {"C.DAT", "c"}},
        {{"B.DAT", "a"}, {"C.DAT", "c"}},
        {{"B.DAT", "a"}, {"A.DAT", "c"}}}},
      {"renamed twice: under one of its three names",
       {File("A.DAT", "a")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
         EXPECT_TRUE(dos.Rename("B.DAT", "C.DAT").ok());
       },
       {{{"A.DAT", "a"}}, {{"B.DAT", "a"}}, {{"C.DAT", "a"}}}},
      {"created, renamed and removed: gone, or under one of its names",
       {},
       [](Platform& dos) {
         int h = Create(dos, "X.TMP");
         Write(dos, h, "x");
         dos.Flush(h);
         dos.Close(h);
         EXPECT_TRUE(dos.Rename("X.TMP", "Y.TMP").ok());
         EXPECT_TRUE(dos.Remove("Y.TMP").ok());
       },
       {{}, {{"X.TMP", "x"}}, {{"Y.TMP", "x"}}}},
      {"removed and made again in another letter case: the new one once the old is gone",
       {File("a.dat", "old")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.Remove("A.DAT").ok());
         int h = Create(dos, "A.DAT");
         Write(dos, h, "new");
         dos.Flush(h);
         dos.Close(h);
       },
       {{{"a.dat", "old"}}, {}, {{"A.DAT", "new"}}}},
      {"renamed back: under either name, the other free",
       {File("A.DAT", "a")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
         EXPECT_TRUE(dos.Rename("B.DAT", "A.DAT").ok());
       },
       {{{"A.DAT", "a"}}, {{"B.DAT", "a"}}}},
      {"what the directory sync made durable is kept by every state",
       {File("A.DAT", "a"), File("C.DAT", "c")},
       [](Platform& dos) {
         EXPECT_TRUE(dos.Rename("A.DAT", "B.DAT").ok());
         EXPECT_TRUE(dos.SyncDirectory(".").ok());
         EXPECT_TRUE(dos.Rename("C.DAT", "D.DAT").ok());
       },
       {{{"B.DAT", "a"}, {"C.DAT", "c"}}, {{"B.DAT", "a"}, {"D.DAT", "c"}}}},
  };
  for (const Unordered& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform memory(c.start);
    c.steps(memory);
    const std::vector<DirectoryImage> images = memory.CrashImages(CrashKind::kAnyNamesKept);
    EXPECT_EQ(DistinctStates(images), c.states);
    EXPECT_EQ(images.front(), memory.CrashImage(CrashKind::kSyncedOnly));
    EXPECT_EQ(images.back(), memory.CrashImage(CrashKind::kNamesKept));
    // Each subset once: never more of them than 2^k.
    EXPECT_LE(images.size(), size_t{1} << memory.UnsyncedChanges());
  }
}

// A subset asked for by hand is taken with what it needs: keeping only "C
// to A" keeps "A to B" too.
TEST(MemoryPlatformCrashTest, ASubsetIsTakenWithTheChangesItNeeds) {
  MemoryPlatform memory({File("A.DAT", "a"), File("C.DAT", "c"), File("E.DAT", "e")});
  EXPECT_TRUE(memory.Rename("A.DAT", "B.DAT").ok());
  EXPECT_TRUE(memory.Remove("E.DAT").ok());
  EXPECT_TRUE(memory.Rename("C.DAT", "A.DAT").ok());
  ASSERT_EQ(memory.UnsyncedChanges(), 3u);
  EXPECT_EQ(memory.CrashImage(std::vector<bool>{false, false, true}),
            (DirectoryImage{File("E.DAT", "e"), File("B.DAT", "a"), File("A.DAT", "c")}));
  EXPECT_EQ(memory.CrashImage(std::vector<bool>{false, true, false}),
            (DirectoryImage{File("A.DAT", "a"), File("C.DAT", "c")}));
  EXPECT_EQ(memory.CrashImage(std::vector<bool>{}), memory.CrashImage(CrashKind::kSyncedOnly));
}

// `count` files F0.DAT, ... renamed to G0.DAT, ..., none of it synced.
void RenameEach(MemoryPlatform& memory, int count) {
  DirectoryImage start;
  for (int i = 0; i < count; ++i) start.push_back(File("F" + std::to_string(i) + ".DAT", "f"));
  memory.Load(start);
  for (int i = 0; i < count; ++i) {
    const std::string from = "F" + std::to_string(i) + ".DAT";
    const std::string to = "G" + std::to_string(i) + ".DAT";
    EXPECT_TRUE(memory.Rename(from.c_str(), to.c_str()).ok());
  }
}

// Up to the limit, every subset; beyond, a sample: none, all, each change
// alone and each left out, and the drawn ones, the same for the same seed.
TEST(MemoryPlatformCrashTest, BeyondTheLimitTheUnorderedCrashIsASample) {
  MemoryPlatform memory;
  RenameEach(memory, 8);
  EXPECT_EQ(
      DistinctStates(memory.CrashImages(CrashKind::kAnyNamesKept, {.everySubsetUpTo = 8})).size(),
      256u);
  EXPECT_LT(memory.CrashImages(CrashKind::kAnyNamesKept, {.everySubsetUpTo = 7, .drawn = 0}).size(),
            256u);

  RenameEach(memory, 20);
  const CrashSampling sampling{.everySubsetUpTo = 10, .drawn = 30, .seed = 5};
  const std::vector<DirectoryImage> images = memory.CrashImages(CrashKind::kAnyNamesKept, sampling);
  EXPECT_GT(images.size(), 2u + 20 + 20);
  EXPECT_LE(images.size(), 2u + 20 + 20 + 30);
  EXPECT_EQ(DistinctStates(images).size(), images.size());
  EXPECT_EQ(images.front(), memory.CrashImage(CrashKind::kSyncedOnly));
  EXPECT_EQ(images.back(), memory.CrashImage(CrashKind::kNamesKept));
  for (size_t i = 0; i < 20; ++i) {
    std::vector<bool> only(20, false);
    only[i] = true;
    std::vector<bool> allBut(20, true);
    allBut[i] = false;
    for (const std::vector<bool>& kept : {only, allBut}) {
      EXPECT_NE(std::find(images.begin(), images.end(), memory.CrashImage(kept)), images.end())
          << i;
    }
  }
  EXPECT_EQ(memory.CrashImages(CrashKind::kAnyNamesKept, sampling), images);
  EXPECT_NE(memory.CrashImages(CrashKind::kAnyNamesKept, {.everySubsetUpTo = 10, .seed = 6}),
            images);
  // Without the ones in or out, and none drawn: none and all.
  EXPECT_EQ(memory.CrashImages(CrashKind::kAnyNamesKept,
                               {.everySubsetUpTo = 10, .drawn = 0, .oneInOrOut = false}),
            (std::vector<DirectoryImage>{images.front(), images.back()}));
}

// The version moves on with every change a crash image could show, and
// stays while a request only reads.
TEST(MemoryPlatformCrashTest, TheVersionMovesOnWithEveryChange) {
  MemoryPlatform memory({File("A.DAT", "a")});
  std::vector<std::function<void()>> changes = {
      [&] { memory.Close(Create(memory, "B.DAT", {.give = true, .owner = 5, .mode = 0600})); },
      [&] {
        int h = Open(memory, "B.DAT", OpenMode::kWrite);
        Write(memory, h, "b");
        memory.Close(h);
      },
      [&] {
        int h = Open(memory, "B.DAT", OpenMode::kWrite);
        memory.Flush(h);
        memory.Close(h);
      },
      [&] { EXPECT_TRUE(memory.Rename("B.DAT", "C.DAT").ok()); },
      [&] { EXPECT_TRUE(memory.Remove("C.DAT").ok()); },
      [&] { EXPECT_TRUE(memory.SyncDirectory(".").ok()); },
      [&] { memory.PutFile("A.DAT", "new a"); },
      [&] { memory.Load({File("A.DAT", "a")}); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint64_t before = memory.Version();
    changes[i]();
    EXPECT_NE(memory.Version(), before) << i;
  }
  const uint64_t before = memory.Version();
  int h = Open(memory, "A.DAT", OpenMode::kRead);
  char buffer[4];
  uint32_t got = 0;
  EXPECT_TRUE(memory.Read(h, buffer, sizeof buffer, &got).ok());
  StatusOf(memory, "A.DAT");
  memory.Close(h);
  EXPECT_EQ(memory.Version(), before);
}

// A file keeps its inode, its time of change and its owner through a crash
// and the reload of what it left; files made after the reload are new ones.
TEST(MemoryPlatformCrashTest, ACrashAndALoadKeepEachFilesIdentity) {
  MemoryPlatform memory({File("A.DAT", "a")});
  int h = Create(memory, "GIVEN.DAT", {.give = true, .owner = 4321, .group = 8765, .mode = 0640});
  Write(memory, h, "given");
  memory.Flush(h);
  memory.Close(h);
  memory.SyncDirectory(".");
  const FileStatus a = StatusOf(memory, "A.DAT");
  const FileStatus given = StatusOf(memory, "GIVEN.DAT");
  EXPECT_NE(a.inode, given.inode);
  EXPECT_GT(given.modified, a.modified);

  memory.Load(memory.CrashImage(CrashKind::kSyncedOnly));
  for (const auto& [name, before] : {std::pair{"A.DAT", a}, std::pair{"GIVEN.DAT", given}}) {
    SCOPED_TRACE(name);
    const FileStatus after = StatusOf(memory, name);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode);
  }
  EXPECT_EQ(StatusOf(memory, "GIVEN.DAT").owner, 4321u);
  memory.Close(Create(memory, "NEW.DAT"));
  const FileStatus fresh = StatusOf(memory, "NEW.DAT");
  EXPECT_GT(fresh.inode, given.inode);
  EXPECT_GT(fresh.modified, given.modified);
  EXPECT_EQ(fresh.owner, kMemoryUser);

  // An image without identities gets new ones.
  memory.Load({File("A.DAT", "a"), File("B.DAT", "b")});
  EXPECT_NE(StatusOf(memory, "A.DAT").inode, StatusOf(memory, "B.DAT").inode);
  EXPECT_NE(StatusOf(memory, "A.DAT").inode, 0u);
}

// A test writes a file as another program would: over an existing name the
// same inode gets the bytes (and a new time of change), durable at once,
// and its open handles read them; a missing name is a new file at the end.
TEST(MemoryPlatformCrashTest, PutFileWritesIntoTheFileOfThatName) {
  MemoryPlatform memory({File("A.DAT", "a"), File("B.DAT", "b")});
  memory.AddDirectory("SUB");
  const DirectoryImage before = memory.Image();
  int reader = Open(memory, "A.DAT", OpenMode::kRead);
  memory.PutFile("A.DAT", "new a", 0600);
  memory.PutFile("C.DAT", "c");
  memory.PutFile("SUB", "was a directory");
  const DirectoryImage after = memory.CrashImage(CrashKind::kSyncedOnly);
  ASSERT_EQ(after, (DirectoryImage{File("A.DAT", "new a", 0600), File("B.DAT", "b"),
                                   File("C.DAT", "c"), File("SUB", "was a directory")}));
  EXPECT_EQ(after[0].inode, before[0].inode);
  EXPECT_GT(after[0].modified, before[2].modified);
  EXPECT_EQ(after[1].modified, before[1].modified);
  for (const FileImage& old : before) {
    EXPECT_NE(after[2].inode, old.inode);
    EXPECT_NE(after[3].inode, old.inode);
  }
  char buffer[8];
  uint32_t got = 0;
  EXPECT_TRUE(memory.Read(reader, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "new a");
}

TEST(MemoryPlatformCrashTest, DirectoryOrderIsCreationOrderARenameGoingLast) {
  MemoryPlatform memory({File("B.DAT", "b"), File("A.DAT", "a"), File("C.DAT", "c")});
  EXPECT_TRUE(memory.Rename("B.DAT", "D.DAT").ok());
  memory.Close(Create(memory, "0.DAT"));
  std::vector<std::string> names;
  EXPECT_TRUE(memory.List(".", &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "C.DAT", "D.DAT", "0.DAT"}));
  // The first case variant in directory order is the one found.
  memory.Load({File("x.dat", "first"), File("X.dat", "second")});
  int h = Open(memory, "X.DAT", OpenMode::kRead);
  char buffer[8];
  uint32_t got = 0;
  EXPECT_TRUE(memory.Read(h, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "first");
}

TEST(MemoryPlatformCrashTest, TheObserverSeesEachCountedCallBeforeItRuns) {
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
  LockState lock;
  EXPECT_TRUE(memory.Lock(".", &lock).ok());
  // Not counted: no request of the run's files.
  memory.CurrentUser();
  memory.Unlock();
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(before, (std::vector<DirectoryImage>{{File("A.DAT", "a")},
                                                 {File("A.DAT", "a"), File("B.DAT", "")},
                                                 {File("A.DAT", "a"), File("B.DAT", "b")},
                                                 {File("A.DAT", "a"), File("B.DAT", "b")}}));
  // A machine started again: handles closed, lock let go, counting anew.
  h = Open(memory, "A.DAT", OpenMode::kRead);
  EXPECT_TRUE(memory.Lock(".", &lock).ok());
  memory.Load(before[0]);
  EXPECT_EQ(memory.CallCount(), 0u);
  EXPECT_FALSE(memory.HoldsLock());
  EXPECT_EQ(memory.Close(h).cause, Cause::kBadHandle);
  EXPECT_EQ(memory.CallCount(), 1u);
  EXPECT_EQ(numbers.back(), 1u);  // the observer stays
}

// The crash simulator numbers calls by the memory platform's count and
// fails them by the fault injector's: both must count the same requests.
TEST(MemoryPlatformCrashTest, CountsTheRequestsTheFaultInjectorCounts) {
  MemoryPlatform memory({File("A.DAT", "a")});
  FaultInjector injector(memory);
  memory.SetUser(77);
  memory.SetCurrentDirectory("APPS\\MENU");
  int h = -1;
  uint32_t count = 0;
  char buffer[4];
  FileStatus status;
  std::string directory;
  std::vector<std::string> names;
  LockState lock;
  injector.Status("A.DAT", &status);
  injector.Open("A.DAT", OpenMode::kRead, &h);
  injector.Read(h, buffer, sizeof buffer, &count);
  injector.Status(h, &status);
  injector.Flush(h);
  injector.Close(h);
  injector.Create("B.DAT", {}, &h);
  injector.Write(h, "b", 1, &count);
  injector.Truncate(h);
  injector.Close(h);
  injector.Rename("B.DAT", "C.DAT");
  injector.Remove("C.DAT");
  injector.SyncDirectory("A.DAT");
  injector.CurrentDirectory(0, &directory);
  injector.List("", &names);
  injector.Lock("A.DAT", &lock);
  injector.Unlock();
  EXPECT_EQ(injector.CurrentUser(), 77u);
  EXPECT_EQ(injector.CallCount(), 16u);
  EXPECT_EQ(memory.CallCount(), injector.CallCount());
  EXPECT_EQ(directory, "C:\\APPS\\MENU");
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT"}));
  for (const CallRecord& call : injector.Log()) {
    EXPECT_EQ(call.cause, Cause::kNone) << call.number << " " << VerbName(call.verb);
  }
  memory.Close(Create(memory, "D.DAT"));
  EXPECT_EQ(StatusOf(memory, "D.DAT").owner, 77u);
}

}  // namespace
}  // namespace platform
