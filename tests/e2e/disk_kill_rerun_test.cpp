// The built program killed (SIGKILL) at every system call of a run on a
// real FAT or NTFS image from the first one that names its journal on
// (before it the run only reads, which is checked), each kill on a fresh
// image, which is then unmounted
// and mounted again (a stick pulled out and put back: new device and inode
// numbers, and on FAT new times), then run again: the dry run says what the
// run will do and changes nothing, the run ends with the sorted menu, byte
// for byte, and says whether it put an interrupted run back or finished it;
// no run refuses the journal it finds (exit 75). The file system's checker
// finds the image clean afterwards. On FAT, the same for every system call
// of a run that begins by recovering an interrupted one.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "disk_fixture.h"
#include "menu_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::FileSystem;
using testsupport::MountedImage;
using testsupport::TempDir;

// The crash menu copied onto a fresh image of `fileSystem`, in MENU.
fs::path CopyCrashMenuOnto(const MountedImage& image) {
  const fs::path menu = image / "MENU";
  fs::create_directory(menu);
  TempDir source;
  WriteCrashMenu(source);
  CopyEntries(source.path(), menu);
  return menu;
}

// A run in `menu` killed on entering the `invocation`th call named `name`;
// "" or why it was not. A run that refuses the journal it finds before the
// kill is counted in `refusals`.
std::string KillRunIn(const fs::path& menu, const std::string& name, int invocation,
                      Refusals* refusals = nullptr) {
  testsupport::ProgramRun killed = RunSorterUnderStrace(menu, {"-e", KillAt(name, invocation)});
  if (killed.signal == SIGKILL) return "";
  if (killed.exitStatus == 75 && refusals != nullptr) ++refusals->killedRuns;
  return "the run was not killed (exit " + std::to_string(killed.exitStatus) + ", signal " +
         std::to_string(killed.signal) + ")";
}

// Where a sweep begins on each fresh image: the crash menu, or (with a
// name) the crash menu as its run killed on entering the `invocation`th
// call named `name` left it, mounted again.
struct Start {
  std::string name;
  int invocation = 0;
};

// The menu directory on `image` as `start` says, in MENU.
fs::path Prepare(MountedImage& image, const Start& start) {
  const fs::path menu = CopyCrashMenuOnto(image);
  if (!start.name.empty()) {
    if (std::string failure = KillRunIn(menu, start.name, start.invocation); !failure.empty()) {
      throw std::runtime_error("before the sweep's run, " + failure);
    }
    image.Remount();
  }
  return menu;
}

SweepResult KillOnDiskAndRerun(FileSystem fileSystem, const Start& start, const CallAt& kill,
                               Refusals* refusals) {
  const Contents before = ContentsOf(CrashMenuRuns().start);
  const Contents sorted = ContentsOf(CrashMenuRuns().once);
  SweepResult result;
  const std::string where = kill.name + " #" + std::to_string(kill.invocation) + ": ";
  try {
    MountedImage image(fileSystem);
    if (!image.mounted()) {
      result.failure = where + image.unavailable();
      return result;
    }
    const fs::path menu = Prepare(image, start);
    if (std::string failure = KillRunIn(menu, kill.name, kill.invocation, refusals);
        !failure.empty()) {
      result.failure = where + failure;
      return result;
    }
    image.Remount();

    const Left left = JournalLeftIn(menu);
    const Contents killedState = ContentsOf(SettledStateAt(menu));
    result.outcome = KillOutcome(left, killedState, before, sorted);
    if (result.outcome.empty()) {
      result.failure = where + "no journal, and the directory is neither the start nor sorted:" +
                       ContentDifferences(before, killedState);
      return result;
    }
    if (std::string failure = DryRunAndRerun(menu, killedState, left, sorted, refusals);
        !failure.empty()) {
      result.failure = where + failure;
      return result;
    }
    if (std::string check = image.Check(); !check.empty()) {
      result.failure = where + "after the rerun, " + check;
      return result;
    }
    if (ContentsOf(SettledStateAt(menu)) != sorted) {
      result.failure = where + "mounted again, the sorted menu is not there";
    }
  } catch (const std::exception& error) {
    result.failure = where + error.what();
  }
  return result;
}

// The trace of the run that begins as `start` says, on a fresh image; its
// run must sort.
RunTrace TraceOnDisk(FileSystem fileSystem, const Start& start) {
  MountedImage image(fileSystem);
  if (!image.mounted()) return {};
  const fs::path menu = Prepare(image, start);
  RunTrace trace = RunTrace::In(menu);
  EXPECT_EQ(trace.run.exitStatus, 0) << Tail(trace.run.output) << trace.run.errors;
  const Contents after = ContentsOf(SettledStateAt(menu));
  const Contents sorted = ContentsOf(CrashMenuRuns().once);
  EXPECT_TRUE(after == sorted) << ContentDifferences(sorted, after);
  return trace;
}

// Kills the run that begins as `start` says at each of its system calls,
// one fresh image each, and reruns after a mount again; answers the tally
// of what the kills left.
std::map<std::string, int> SweepKillsOnDisk(FileSystem fileSystem, const Start& start,
                                            const RunTrace& trace, const std::string& label) {
  std::string changed;
  const std::vector<CallAt> kills = CallsFromTheJournalOn(trace, &changed);
  EXPECT_EQ(changed, "") << "a change before the first call that names the journal";
  EXPECT_GT(kills.size(), 100u);
  Refusals refusals;
  std::map<std::string, int> tally = Sweep(
      kills,
      [&](const CallAt& kill) { return KillOnDiskAndRerun(fileSystem, start, kill, &refusals); },
      label + " on " + std::string(FileSystemName(fileSystem)), "kills");
  std::cout << "  " << refusals << "\n";
  EXPECT_EQ(refusals.killedRuns, 0) << "runs refused before their kill";
  EXPECT_EQ(refusals.reruns, 0) << "reruns refused";
  EXPECT_EQ(refusals.dryRuns, 0) << "dry runs refused";
  ::testing::Test::RecordProperty("kills", static_cast<int>(kills.size()));
  return tally;
}

class DiskKillRerunTest : public testing::TestWithParam<FileSystem> {};

TEST_P(DiskKillRerunTest, AKillAtEverySystemCallThenAMountAgainIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  const FileSystem fileSystem = GetParam();
  {
    MountedImage probe(fileSystem);
    if (!probe.mounted()) GTEST_SKIP() << probe.unavailable();
  }
  const RunTrace trace = TraceOnDisk(fileSystem, {});
  ASSERT_FALSE(HasFailure());
  for (const char* changing : {"unlink", "fsync", "write", "openat"}) {
    EXPECT_GT(trace.Counts()[changing], 0) << changing << " is not among the run's calls";
  }
  // The moves take the fallbacks of a file system without RENAME_NOREPLACE.
  EXPECT_GT(trace.Counts()[fileSystem == FileSystem::kFat ? "rename" : "link"], 0);

  std::map<std::string, int> tally = SweepKillsOnDisk(fileSystem, {}, trace, "kill sweep");
  // The sweep reaches the journal in both of its states.
  EXPECT_GT(tally["put back"], 0);
  EXPECT_GT(tally["finished after the commit"], 0);
}

// Kills at every system call of a run that begins by recovering the crash
// menu's run as a kill at the `occurrence`th call named `name` whose line
// holds `part` left it, on FAT, mounted again after each kill.
struct Recovery {
  const char* test;
  const char* name;
  const char* part;
  int occurrence;
  Left left;  // what that kill leaves
};

void PrintTo(const Recovery& recovery, std::ostream* out) {
  *out << recovery.test;
}

class DiskKillRecoveryTest : public testing::TestWithParam<Recovery> {};

TEST_P(DiskKillRecoveryTest, AKillAtEverySystemCallOfARecoveryOnFatIsSortedByTheNextRun) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  const Recovery& recovery = GetParam();
  const FileSystem fileSystem = FileSystem::kFat;
  {
    MountedImage probe(fileSystem);
    if (!probe.mounted()) GTEST_SKIP() << probe.unavailable();
  }
  const RunTrace run = TraceOnDisk(fileSystem, {});
  ASSERT_FALSE(HasFailure());
  const Start start{recovery.name,
                    run.InvocationOf(recovery.name, {recovery.part}, recovery.occurrence)};
  ASSERT_GT(start.invocation, 0) << recovery.name << " " << recovery.part;
  {
    MountedImage image(fileSystem);
    ASSERT_TRUE(image.mounted()) << image.unavailable();
    const fs::path menu = Prepare(image, start);
    ASSERT_EQ(JournalLeftIn(menu), recovery.left);
  }
  // The recovering run itself, traced: it must sort before its calls can
  // be swept.
  const RunTrace trace = TraceOnDisk(fileSystem, start);
  ASSERT_FALSE(HasFailure()) << "the run that recovers did not sort";
  std::map<std::string, int> tally = SweepKillsOnDisk(
      fileSystem, start, trace, std::string("kills of a recovery that ") + recovery.test);
  // Some kills came in the middle of the recovery.
  EXPECT_GT(tally[recovery.left == Left::kCommitted ? "finished after the commit" : "put back"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recoveries, DiskKillRecoveryTest,
    testing::Values(
        // Committed, two backups deleted: the recovery deletes the rest.
        Recovery{"Finishes", "unlink", "\"PAGE2.BAK\"", 1, Left::kCommitted},
        // Every file written, the commit record not yet: the recovery
        // removes the new files and moves every file back.
        Recovery{"PutsBack", "openat", "\"PAGESORT.JNL\"", 2, Left::kUncommitted}),
    [](const testing::TestParamInfo<Recovery>& tested) { return tested.param.test; });

INSTANTIATE_TEST_SUITE_P(FileSystems, DiskKillRerunTest,
                         testing::Values(FileSystem::kFat, FileSystem::kNtfs),
                         [](const testing::TestParamInfo<FileSystem>& tested) {
                           return tested.param == FileSystem::kFat ? "Fat" : "Ntfs";
                         });

}  // namespace
}  // namespace e2e
