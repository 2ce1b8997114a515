// What others do in the directory while a run works there, on real files:
// a page swapped for a link between the listing and the read, a page edited
// between the load and its move, a password file planted in a sticky
// directory, a page the system will not let go, and files of nothing but
// zero bytes. The run is root's in a user's directory, or a user's, in a
// child switched to numeric ids (no account needed); the user's own acts
// come through the fault injector's window between two of the run's
// requests (pagesort_under_test --before). Nothing of anybody's is lost or
// given away, and the line says what happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foresight.h"
#include "menu_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// `command` for /bin/sh as `user` (a numeric id, no groups).
std::string As(uint32_t user, const std::string& command) {
  const std::string id = std::to_string(user);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -c '" + command +
         "'";
}

void Own(const fs::path& path, uint32_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

// Six pages of the user's, in a directory of the user's with mode `mode`.
void WriteUsersMenu(const TempDir& menu, unsigned mode = 0755) {
  WriteSixPages(menu);
  for (const auto& entry : fs::directory_iterator(menu.path())) Own(entry.path(), kUser);
  Own(menu.path(), kUser);
  SetMode(menu, ".", mode);
}

uint32_t OwnerOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : UINT32_MAX;
}

// Whether `user` can read `path`.
bool CanRead(uint32_t user, const fs::path& path) {
  testsupport::ProgramRun cat = testsupport::RunProgram(
      "/bin/sh", {path.parent_path(), std::nullopt, {"-c", As(user, "cat " + path.string())}});
  return cat.exitStatus == 0;
}

bool AnyFileHolds(const TempDir& dir, const std::string& text) {
  for (const auto& [name, file] : StateOf(dir)) {
    if (file.bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

struct Case {
  std::string what;
  std::function<void(const TempDir& menu, const TempDir& outside)> make;
  // pagesort_under_test's arguments: the acts of others during the run.
  std::function<std::vector<std::string>(const TempDir& outside)> others;
  std::optional<uint32_t> runAs;  // unset: root
  int status;
  std::string line;  // what the line on standard error holds
  // What it says of the files at its end (after the last "; ").
  std::string outcome;
  // What must hold of the directory after the run (the line and status
  // checked already).
  std::function<void(const TempDir& menu, const TempDir& outside)> after;
};

TEST(NeighboursTest, NothingOfAnybodysIsLostOrGivenAway) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the runs as numeric users cannot be made";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  using M = const TempDir&;
  const std::string secret = "root's secret line";
  const std::string edit = "\"the user's edit\"\r\n";
  // The user's edit of PAGE3.DAT in place, as an editor that saves in place
  // makes it: its first line overwritten, the file the same file.
  std::string edited = Page("Echo");
  edited.replace(0, edit.size(), edit);
  const std::string editPage3 =
      As(kUser,
         "printf \"\\\"the user\\047s edit\\\"\\r\\n\" | dd of=PAGE3.DAT conv=notrunc status=none");
  std::vector<Case> cases = {
      {"root's run; between the listing and the read, the user swaps PAGE3.DAT for a link to a "
       "file only root may read",
       [&](M menu, M outside) {
         WriteUsersMenu(menu);
         outside.Write("SECRET", testsupport::Lines({secret, secret}));
         SetMode(outside, "SECRET", 0600);
       },
       [](M outside) {
         return std::vector<std::string>{
             "--before=open:PAGE3.DAT:1:" +
             As(kUser,
                "mv PAGE3.DAT MINE.DAT && ln -s " + (outside / "SECRET").string() + " PAGE3.DAT")};
       },
       std::nullopt, 75, "PAGE3.DAT: changed while pagesort was working", "nothing was changed",
       [&](M menu, M) {
         EXPECT_FALSE(AnyFileHolds(menu, secret));
         EXPECT_TRUE(fs::is_symlink(menu / "PAGE3.DAT"));
         EXPECT_EQ(menu.Read("MINE.DAT"), Page("Echo"));
       }},
      {"root's run; after the load, before the page's check and move, the user edits PAGE3.DAT "
       "in place",
       [](M menu, M) { WriteUsersMenu(menu); },
       [&](M) { return std::vector<std::string>{"--before=status:PAGE3.DAT:2:" + editPage3}; },
       std::nullopt, 75, "PAGE3.DAT: changed while pagesort was working", "every file was put back",
       [&](M menu, M) {
         // Every file as it was but the edit, which is kept.
         EXPECT_EQ(menu.Read("PAGE3.DAT"), edited);
         DirectoryState state = StateOf(menu);
         state.erase("PAGE3.DAT");
         TempDir fresh;
         WriteSixPages(fresh);
         DirectoryState wanted = StateOf(fresh);
         wanted.erase("PAGE3.DAT");
         EXPECT_EQ(state, wanted) << Differences(wanted, state);
       }},
      {"root's run; after the check, just before its move, the user edits PAGE3.DAT in place",
       [](M menu, M) { WriteUsersMenu(menu); },
       [&](M) { return std::vector<std::string>{"--before=rename:PAGE3.DAT:1:" + editPage3}; },
       // The pages are sorted; the old page, with the edit, is kept.
       std::nullopt, 75, "PAGE3.BAK: changed while pagesort was working", "the pages are sorted",
       [&](M menu, M) {
         // The edit is somewhere, whole.
         bool kept = false;
         for (const auto& [name, file] : StateOf(menu)) kept = kept || file.bytes == edited;
         EXPECT_TRUE(kept) << Differences({}, StateOf(menu));
       }},
      {"root's run in a sticky directory of the user's; another user planted PAGE1.PAS where "
       "no page 1 is",
       [](M menu, M) {
         WriteUsersMenu(menu, 01777);
         // Pages 2 to 7: page 1 is free, and Alpha, with its password,
         // becomes page 1.
         for (int n = 6; n >= 1; --n) {
           fs::rename(menu / ("PAGE" + std::to_string(n) + ".DAT"),
                      menu / ("PAGE" + std::to_string(n + 1) + ".DAT"));
         }
         fs::rename(menu / "PAGE2.PAS", menu / "PAGE3.PAS");
         fs::rename(menu / "PAGE5.PAS", menu / "PAGE6.PAS");
         menu.Write("PAGE1.PAS", "planted\r\n");
         Own(menu / "PAGE1.PAS", kOtherUser);
         SetMode(menu, "PAGE1.PAS", 0644);
       },
       nullptr, std::nullopt, 0, "", "",
       [](M menu, M) {
         EXPECT_EQ(menu.Read("PAGE1.PAS"), "alpha pw\r\n");
         EXPECT_EQ(OwnerOf(menu / "PAGE1.PAS"), kUser);
         EXPECT_EQ(ModeOf(menu, "PAGE1.PAS"), 0600u);
         EXPECT_FALSE(CanRead(kOtherUser, menu / "PAGE1.PAS"));
         EXPECT_TRUE(CanRead(kUser, menu / "PAGE1.PAS"));
       }},
      {"the user's run in a sticky directory of root's; one page is another user's",
       [](M menu, M) {
         WriteUsersMenu(menu, 01777);
         Own(menu.path(), 0);
         Own(menu / "PAGE1.DAT", kOtherUser);
       },
       nullptr, kUser, 75, "PAGE1.DAT: cannot be moved to PAGE1.BAK: Operation not permitted",
       "nothing was changed", nullptr},
      {"a page of zero bytes only, as a power cut leaves a file whose data never reached the disk",
       [](M menu, M) {
         WriteSixPages(menu);
         menu.Write("PAGE3.DAT", std::string(1274, '\0'));
       },
       nullptr, std::nullopt, 62, "PAGE3.DAT: damaged: its first line holds nothing but zero bytes",
       "nothing was changed", nullptr},
      {"a backup without its page, 2 GB of zero bytes (sparse)",
       [](M menu, M) {
         WriteSixPages(menu);
         menu.Write("PAGE7.BAK", "");
         fs::resize_file(menu / "PAGE7.BAK", 2ull << 30);
       },
       nullptr, std::nullopt, 62, "PAGE7.BAK: damaged: its first line holds nothing but zero bytes",
       "nothing was changed", nullptr},
  };
  // A page the file system will not let go: immutable, where it has that.
  {
    TempDir probe;
    probe.Write("PROBE", "x");
    const std::string path = (probe / "PROBE").string();
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0) {
      std::system(("chattr -i '" + path + "'").c_str());
      cases.push_back({"an immutable page (chattr +i)",
                       [](M menu, M) {
                         WriteSixPages(menu);
                         const std::string page = (menu / "PAGE1.DAT").string();
                         ASSERT_EQ(std::system(("chattr +i '" + page + "'").c_str()), 0);
                       },
                       nullptr, std::nullopt, 75,
                       "PAGE1.DAT: cannot be moved to PAGE1.BAK: Operation not permitted",
                       "nothing was changed",
                       [](M menu, M) {
                         const std::string page = (menu / "PAGE1.DAT").string();
                         std::system(("chattr -i '" + page + "'").c_str());
                       }});
    } else {
      std::cout << "chattr +i does not work here: the immutable page is not tried\n";
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir menu;
    TempDir outside;
    c.make(menu, outside);
    if (HasFatalFailure()) return;
    const DirectoryState before = StateOf(menu);
    const DirectoryState outsideBefore = StateOf(outside);

    testsupport::ProgramOptions options{menu.path(), "c", {}};
    if (c.runAs) options.user = options.group = *c.runAs;
    // Without others at work, the dry run foresees the run.
    Foreseen seen;
    if (!c.others) seen = Foresee(menu, options);
    const DirectoryIdentity identity = IdentityOf(menu);
    testsupport::ProgramRun run =
        c.others ? testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY,
                                           {menu.path(), "c", c.others(outside), c.runAs, c.runAs})
                 : testsupport::RunProgram(PAGESORT_BINARY, options);
    EXPECT_EQ(run.exitStatus, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.line), std::string::npos) << run.errors;
    if (!c.others) {
      EXPECT_EQ(Disagreement(seen, run, identity, IdentityOf(menu)), "");
    }
    if (c.status != 0) {
      EXPECT_TRUE(run.errors.ends_with("; " + c.outcome + "\n")) << run.errors;
      if (!c.others) {
        EXPECT_EQ(StateOf(menu), before) << Differences(before, StateOf(menu));
      }
    }
    EXPECT_EQ(StateOf(outside), outsideBefore);
    if (c.after) c.after(menu, outside);
  }
}

}  // namespace
}  // namespace e2e
