// Owners and modes on real files: a page data file the run writes takes the
// owner, group and mode of the page whose content it holds; a password file
// it writes is its owner's alone; the run's own files are never more open
// than the files they stand for; and whatever the umask, none of this
// changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// The user (or group) the program runs as.
constexpr uint32_t kRunner = UINT32_MAX;

struct Owned {
  std::string bytes;
  unsigned mode = 0;
  uint32_t owner = kRunner;
  uint32_t group = kRunner;
  bool operator==(const Owned&) const = default;
};
using OwnedFiles = std::map<std::string, Owned>;

void PrintTo(const Owned& file, std::ostream* out) {
  *out << "{\"" << file.bytes.substr(0, file.bytes.find('\r')) << "\"..., mode 0" << std::oct
       << file.mode << std::dec << ", " << file.owner << ":" << file.group << "}";
}

OwnedFiles OwnedFilesOf(const TempDir& dir) {
  OwnedFiles files;
  for (const auto& [name, bytes] : dir.Snapshot()) {
    struct stat info {};
    EXPECT_EQ(lstat((dir / name).c_str(), &info), 0) << name;
    files[name] = Owned{bytes, info.st_mode & 07777u, info.st_uid, info.st_gid};
  }
  return files;
}

// `files` with kRunner as `user`:`group`.
OwnedFiles As(OwnedFiles files, uint32_t user, uint32_t group) {
  for (auto& [name, file] : files) {
    if (file.owner == kRunner) file.owner = user;
    if (file.group == kRunner) file.group = group;
  }
  return files;
}

void Make(const TempDir& dir, const OwnedFiles& files) {
  for (const auto& [name, file] : files) {
    dir.Write(name, file.bytes);
    SetMode(dir, name, file.mode);
    ASSERT_EQ(lchown((dir / name).c_str(), file.owner, file.group), 0) << name;
  }
}

struct Case {
  const char* what;
  OwnedFiles before;
  OwnedFiles after;
  bool root = false;                             // needs root (chown, another user's process)
  std::optional<uint32_t> runAs = std::nullopt;  // the user (and group) of the run
  std::optional<mode_t> umask = std::nullopt;    // the run's umask
};

// Pages of three modes with password files of three, and a password file
// without page (PAGE4.PAS, 0644) that the rewrite replaces with Fox's: the
// pages owned by `owner`:`group`, that password file by `orphanOwner`. The
// new PAGE4.PAS is Fox's password's, not the planted file's owner's; Echo
// keeps its number and its bytes, so its files are left as they are.
Case ModesOf(const char* what, uint32_t owner, uint32_t group, uint32_t orphanOwner) {
  auto file = [&](std::string bytes, unsigned mode) { return Owned{bytes, mode, owner, group}; };
  Owned orphan{"orphan pw\r\n", 0644, orphanOwner, orphanOwner};
  Owned replaced = file("fox pw\r\n", 0600);
  return Case{what,
              {
                  {"PAGE1.DAT", file(Page("Fox"), 0640)},
                  {"PAGE1.PAS", file("fox pw\r\n", 0600)},
                  {"PAGE2.DAT", file(Page("Alpha"), 0600)},
                  {"PAGE2.PAS", file("alpha pw\r\n", 0640)},
                  {"PAGE3.DAT", file(Page("Echo"), 0644)},
                  {"PAGE3.PAS", file("echo pw\r\n", 0644)},
                  {"PAGE4.PAS", orphan},
                  {"PAGE5.DAT", file(Page("Bravo"), 0644)},
              },
              {
                  {"PAGE1.DAT", file(Page("Alpha"), 0600)},
                  {"PAGE1.PAS", file("alpha pw\r\n", 0600)},
                  {"PAGE2.DAT", file(Page("Bravo"), 0644)},
                  {"PAGE3.DAT", file(Page("Echo"), 0644)},
                  {"PAGE3.PAS", file("echo pw\r\n", 0644)},
                  {"PAGE4.DAT", file(Page("Fox"), 0640)},
                  {"PAGE4.PAS", replaced},
              }};
}

TEST(OwnershipTest, FilesTakeTheOwnerAndModeOfTheirContent) {
  const bool root = geteuid() == 0;
  std::vector<Case> cases;
  for (std::optional<mode_t> umask :
       {std::optional<mode_t>(), std::optional<mode_t>(077), std::optional<mode_t>(0)}) {
    Case modes = ModesOf("modes, under the test's umask, 077 and 0", kRunner, kRunner, kRunner);
    modes.umask = umask;
    cases.push_back(modes);
  }
  // Nothing becomes root's.
  Case byRoot = ModesOf("root on another user's files", kUser, kOtherUser, kOtherUser);
  byRoot.root = true;
  cases.push_back(byRoot);
  cases.push_back(Case{"root on pages of two users that swap places",
                       {
                           {"PAGE1.DAT", {Page("Bravo"), 0640, kUser, kUser}},
                           {"PAGE1.PAS", {"bravo pw\r\n", 0600, kUser, kOtherUser}},
                           {"PAGE2.DAT", {Page("Alpha"), 0600, kOtherUser, kOtherUser}},
                           {"PAGE2.PAS", {"alpha pw\r\n", 0600, kOtherUser, kUser}},
                       },
                       {
                           {"PAGE1.DAT", {Page("Alpha"), 0600, kOtherUser, kOtherUser}},
                           {"PAGE1.PAS", {"alpha pw\r\n", 0600, kOtherUser, kUser}},
                           {"PAGE2.DAT", {Page("Bravo"), 0640, kUser, kUser}},
                           {"PAGE2.PAS", {"bravo pw\r\n", 0600, kUser, kOtherUser}},
                       },
                       true});
  // A user may not give a file away: what the run writes is theirs, with
  // the mode of its content.
  cases.push_back(Case{"a user's run on a page of another user",
                       {
                           {"PAGE1.DAT", {Page("Bravo"), 0644}},
                           {"PAGE2.DAT", {Page("Alpha"), 0664, kOtherUser, kOtherUser}},
                           {"PAGE2.PAS", {"alpha pw\r\n", 0644, kOtherUser, kOtherUser}},
                       },
                       {
                           {"PAGE1.DAT", {Page("Alpha"), 0664}},
                           {"PAGE1.PAS", {"alpha pw\r\n", 0600}},
                           {"PAGE2.DAT", {Page("Bravo"), 0644}},
                       },
                       true,
                       kUser});

  for (const Case& c : cases) {
    char umask[16] = "";
    if (c.umask) std::snprintf(umask, sizeof umask, ", umask %03o", *c.umask);
    SCOPED_TRACE(std::string(c.what) + umask);
    if (c.root && !root) continue;
    const uint32_t user = c.runAs.value_or(geteuid());
    const uint32_t group = c.runAs.value_or(getegid());
    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), user, group), 0);
    Make(dir, As(c.before, user, group));
    if (HasFatalFailure()) return;

    testsupport::ProgramOptions options{dir.path(), "c", {}};
    options.umask = c.umask;
    if (c.runAs) options.user = options.group = *c.runAs;
    testsupport::ProgramRun run = testsupport::RunProgram(PAGESORT_BINARY, options);

    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(OwnedFilesOf(dir), As(c.after, user, group));
  }
  if (!root) GTEST_SKIP() << "not root: the cases of other users' files were not tried";
}

// A run cut off in the middle keeps its files from others, whatever the
// umask: the journal is its owner's alone, a file it has just created is
// too, and each file it set aside keeps its original's owner and mode.
TEST(OwnershipTest, AKilledRunsFilesAreNoMoreOpenThanTheFilesTheyStandFor) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is missing or may not trace here";
  // The crash menu's old backup PAGE6.BAK is kept as PAGE6.OLD, its
  // password file without page PAGE4.PAS set aside as PAGESORT.O04; as
  // root, every file is another user's.
  auto change = [](const TempDir& dir) {
    SetMode(dir, "PAGE6.BAK", 0640);
    SetMode(dir, "PAGE4.PAS", 0640);
    if (geteuid() != 0) return;
    for (const auto& [name, bytes] : dir.Snapshot()) {
      ASSERT_EQ(lchown((dir / name).c_str(), kUser, kOtherUser), 0) << name;
    }
  };
  TempDir before;
  WriteCrashMenu(before);
  change(before);
  const OwnedFiles original = OwnedFilesOf(before);

  // Killed on entering the fchown of the first file it creates: every move
  // is made, and PAGE1.PAS is created but not yet given its owner. (As root
  // the journal is given the directory's owner first.)
  TempDir dir;
  KilledCrashRun(dir, "fchown", "", geteuid() == 0 ? 2 : 1, change, 0);
  if (HasFatalFailure()) return;
  const OwnedFiles killed = OwnedFilesOf(dir);

  EXPECT_EQ(killed.at("PAGESORT.JNL").mode, 0600u);
  EXPECT_EQ(killed.at("PAGE1.PAS").mode, 0600u);
  EXPECT_EQ(killed.at("PAGE6.OLD"), original.at("PAGE6.BAK"));
  EXPECT_EQ(killed.at("PAGESORT.O04"), original.at("PAGE4.PAS"));
  EXPECT_EQ(killed.at("PPASS2.BAK"), original.at("PAGE2.PAS"));
  if (geteuid() != 0) GTEST_SKIP() << "not root: only the modes were tried, not the owners";
}

}  // namespace
}  // namespace e2e
