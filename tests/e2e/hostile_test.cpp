// Menu directories set up against the run, on real files: symbolic and hard
// links at the run's file names, journals and set-aside files of other
// users, journals that name files outside the directory. Whatever the run
// does, no byte outside the directory changes, no file becomes another
// user's, and no page is lost: it sorts, or it stops with 75 before any
// change and names the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "foresight.h"
#include "sortrun/journal_format.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Six pages with every kind of name a run renames, replaces or removes:
//   PAGE1.DAT                Fox
//   PAGE2.DAT, PAGE2.PAS     Alpha and its password
//   PAGE3.DAT, PAGE3.PAS     Echo and its password; PAGE3.BAK and PPASS3.BAK,
//                            old backups beside it that are copies of them
//                            (set aside as PAGESORT.B03 and PAGESORT.P03,
//                            then removed)
//   PAGE4.PAS                a password file without page, which the rewrite
//                            replaces with Delta's (set aside as PAGESORT.O04)
//   PAGE5.DAT, PAGE6.DAT     Bravo, Charlie
//   PAGE7.BAK, PPASS7.BAK    Delta and its password, found only as backups
//                            (taken over where they stand, then removed)
void WriteHostileMenu(const TempDir& dir) {
  dir.Write("PAGE1.DAT", Page("Fox"));
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE2.PAS", "alpha pw\r\n");
  dir.Write("PAGE3.DAT", Page("Echo"));
  dir.Write("PAGE3.PAS", "echo pw\r\n");
  dir.Write("PAGE3.BAK", Page("Echo"));
  dir.Write("PPASS3.BAK", "echo pw\r\n");
  dir.Write("PAGE4.PAS", "orphan pw\r\n");
  dir.Write("PAGE5.DAT", Page("Bravo"));
  dir.Write("PAGE6.DAT", Page("Charlie"));
  dir.Write("PAGE7.BAK", Page("Delta"));
  dir.Write("PPASS7.BAK", "delta pw\r\n");
  for (const char* name : {"PAGE2.PAS", "PAGE3.PAS", "PPASS3.BAK", "PPASS7.BAK"}) {
    SetMode(dir, name, 0600);
  }
  SetMode(dir, "PAGE4.PAS", 0640);
}

// The state of every entry, a symbolic link by its target.
DirectoryState StateWithLinks(const TempDir& dir) {
  DirectoryState state = StateOf(dir);
  for (auto& [name, file] : state) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(dir / name, error))) {
      file.bytes = "<link to " + fs::read_symlink(dir / name, error).string() + ">";
    }
  }
  return state;
}

// The owner of every entry.
std::set<uint32_t> OwnersIn(const TempDir& dir) {
  std::set<uint32_t> owners;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) == 0) owners.insert(info.st_uid);
  }
  return owners;
}

bool IsRegular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// The titles of the pages a directory holds: of each page data file, and of
// each page backup whose page data file is missing (a page the next run
// takes over).
std::set<std::string> PageTitles(const TempDir& dir) {
  std::set<std::string> titles;
  for (int n = 1; n <= 40; ++n) {
    const std::string number = std::to_string(n);
    for (const std::string& name : {"PAGE" + number + ".DAT", "PAGE" + number + ".BAK"}) {
      if (!IsRegular(dir / name)) continue;
      std::string bytes = dir.Read(name);
      size_t open = bytes.find('"');
      size_t close = bytes.find('"', open + 1);
      titles.insert(open == std::string::npos || close == std::string::npos
                        ? bytes.substr(0, bytes.find('\r'))
                        : bytes.substr(open + 1, close - open - 1));
      break;
    }
  }
  return titles;
}

enum class Link { kSymbolic, kHard };

// At `name` in the menu, a symbolic link (by its absolute path) or a second
// hard link to the file of that name outside.
void LinkFromMenu(const TempDir& menu, const TempDir& outside, const std::string& name, Link link) {
  if (link == Link::kSymbolic) {
    fs::create_symlink(outside / name, menu / name);
  } else {
    fs::create_hard_link(outside / name, menu / name);
  }
}

// The menu's `name` moved outside, and linked from its place: a hard link
// leaves the menu's name with the same bytes and mode as before.
void MoveOutside(const TempDir& menu, const TempDir& outside, const std::string& name, Link link) {
  fs::rename(menu / name, outside / name);
  LinkFromMenu(menu, outside, name, link);
}

// A journal of this version whose every record is intact: its header and a
// plan of `moves` and `created`.
std::string JournalOf(std::vector<sortrun::Move> moves = {},
                      std::vector<sortrun::Creation> created = {}) {
  sortrun::JournalRecords plan;
  plan.planned = true;
  plan.moves = std::move(moves);
  plan.created = std::move(created);
  return sortrun::HeaderRecord() + sortrun::PlanRecord(plan);
}

// What a journal knows the file at `path` by: its bytes.
sortrun::KnownFile KnownAs(const fs::path& path) {
  const std::string bytes = testsupport::ReadFileBytes(path);
  sortrun::BlockSums sums(sortrun::ContentBlockFor(bytes.size()));
  sums.Add(bytes);
  return sortrun::KnownFile{sums.Finish(), {}};
}

void ChownAll(const TempDir& dir, uint32_t owner) {
  ASSERT_EQ(lchown(dir.path().c_str(), owner, owner), 0);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

void Chown(const TempDir& dir, const std::string& name, uint32_t owner) {
  ASSERT_EQ(lchown((dir / name).c_str(), owner, owner), 0) << name;
}

enum class Outcome {
  kRefused,    // 75 before any change: the menu byte for byte as before
  kSorted,     // 0: as the menu sorts without the case's change
  kRecovered,  // 0: the interrupted run put back, then the menu sorted
};

enum class Needs {
  kNothing,
  kRoot,       // chown, or another user's process
  kKilledRun,  // root, and the crash menu as a run killed under strace left it
};

struct Case {
  std::string what;
  // Changes the hostile menu (or makes a killed run's) and the files outside.
  std::function<void(const TempDir& menu, const TempDir& outside)> make;
  Outcome outcome;
  // When the run refuses: the file its standard-error line names, and words
  // of the cause it gives.
  std::string names = "";
  std::string why = "";
  Needs needs = Needs::kNothing;
  std::optional<uint32_t> runAs = std::nullopt;  // the user (and group) the run is by
};

TEST(HostileTest, NoByteOutsideChangesAndNoPageIsLost) {
  const DirectoryState hostileSorted = SortedState(WriteHostileMenu);
  const DirectoryState crashSorted = SortedState(WriteCrashMenu);
  const bool root = geteuid() == 0;
  const bool strace = !StracePath().empty();

  using M = const TempDir&;
  auto anotherUsersFile = [](std::string name) {
    return [name](M menu, M) {
      menu.Write(name, "another user's file\n");
      Chown(menu, name, kUser);
    };
  };
  std::vector<Case> cases = {
      // A symbolic link at any run file name stops the run before it reads
      // through it: the run changes no file outside the directory.
      {"PAGE1.DAT, a symbolic link to another page",
       [](M menu, M) {
         fs::remove(menu / "PAGE1.DAT");
         fs::create_symlink("PAGE2.DAT", menu / "PAGE1.DAT");
       },
       Outcome::kRefused, "PAGE1.DAT", "a symbolic link"},
      {"PAGE2.PAS, a relative symbolic link to a password file outside",
       [](M menu, M outside) {
         fs::rename(menu / "PAGE2.PAS", outside / "PAGE2.PAS");
         fs::create_symlink(fs::path("..") / outside.path().filename() / "PAGE2.PAS",
                            menu / "PAGE2.PAS");
       },
       Outcome::kRefused, "PAGE2.PAS", "a symbolic link"},
      {"page8.dat, a dangling symbolic link in lower case",
       [](M menu, M outside) { fs::create_symlink(outside / "gone", menu / "page8.dat"); },
       Outcome::kRefused, "page8.dat", "a symbolic link"},

      // A journal whose records are intact but name a file outside the
      // directory is damaged: its names can only be the run's own.
      {"a journal that moved PAGE1.DAT to ../OUTSIDE/PAGE1.DAT",
       [](M menu, M outside) {
         fs::rename(menu / "PAGE1.DAT", outside / "PAGE1.DAT");
         const std::string away = "../" + outside.path().filename().string() + "/PAGE1.DAT";
         sortrun::Move move{"PAGE1.DAT", away, KnownAs(outside / "PAGE1.DAT"), true};
         menu.Write("PAGESORT.JNL", JournalOf({move}));
       },
       Outcome::kRefused, "PAGESORT.JNL", "damaged"},
      {"a journal that created a file by an absolute path outside",
       [](M menu, M outside) {
         const std::string bytes = "a file outside\n";
         outside.Write("victim", bytes);
         menu.Write("PAGESORT.JNL",
                    JournalOf({}, {sortrun::CreationOf((outside / "victim").string(), bytes)}));
       },
       Outcome::kRefused, "PAGESORT.JNL", "damaged"},

      // Files of other users.
      {"PAGESORT.B03 of another user, in the way of PAGE3.BAK", anotherUsersFile("PAGESORT.B03"),
       Outcome::kRefused, "PAGESORT.B03", "in the way", Needs::kRoot},
      {"PAGESORT.O04 of another user, in the way of PAGE4.PAS", anotherUsersFile("PAGESORT.O04"),
       Outcome::kRefused, "PAGESORT.O04", "in the way", Needs::kRoot},
      // Only root can make a file root's: root's journal in a user's
      // directory is pagesort's own, the owner's to recover.
      {"root's journal, the run by the user whose directory and files it names",
       [](M menu, M) {
         KilledCrashRun(menu, "renameat2", "PAGE2.PAS");
         ChownAll(menu, kUser);
         Chown(menu, "PAGESORT.JNL", 0);
         SetMode(menu, "PAGESORT.JNL", 0644);
       },
       Outcome::kRecovered, "", "", Needs::kKilledRun, kUser},
      {"root's journal that its user may not read",
       [](M menu, M) {
         KilledCrashRun(menu, "renameat2", "PAGE2.PAS");
         ChownAll(menu, kUser);
         Chown(menu, "PAGESORT.JNL", 0);
       },
       Outcome::kRefused, "PAGESORT.JNL", "run pagesort as root", Needs::kKilledRun, kUser},
      {"a user's journal, the run by root in another user's directory",
       [](M menu, M) {
         KilledCrashRun(menu, "renameat2", "PAGE2.PAS");
         ChownAll(menu, kOtherUser);
         Chown(menu, "PAGESORT.JNL", kUser);
       },
       Outcome::kRefused, "PAGESORT.JNL", "belongs to another user (uid 4242)", Needs::kKilledRun},
      {"root's run cut off in a user's directory, the user's run: the journal is the user's",
       [](M menu, M) {
         KilledCrashRun(menu, "renameat2", "PAGE2.PAS", 1,
                        [](const TempDir& dir) { ChownAll(dir, kUser); });
       },
       Outcome::kRecovered, "", "", Needs::kKilledRun, kUser},
      // A directory its user may read but not change: the run stops before
      // any change, and the dry run foresees that stop.
      {"a directory another user may read but not change, the run by that user",
       [](M menu, M) {
         SetMode(menu, ".", 0755);
         for (const auto& entry : fs::directory_iterator(menu.path())) {
           if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
         }
       },
       Outcome::kRefused, "PAGESORT.JNL", "the journal cannot be written: Permission denied",
       Needs::kRoot, kUser},
      {"the journal of the directory's owner, the run by root",
       [](M menu, M) {
         KilledCrashRun(menu, "renameat2", "PAGE2.PAS");
         ChownAll(menu, kUser);
       },
       Outcome::kRecovered, "", "", Needs::kKilledRun},
  };

  // A symbolic link to a file outside, and a second hard link to it, at
  // each kind of run file name: the menu's own file moved outside, or a file
  // of `bytes` there.
  struct Kind {
    const char* name;
    const char* what;
    std::optional<std::string> bytes;
    // The run with the hard link: it only renames and removes such a name
    // and creates new files under the page names, so it sorts, and the file
    // outside keeps every byte (it loses only its name in the menu); unless
    // the name is one the run needs for its own file.
    Outcome hard = Outcome::kSorted;
    const char* why = "";
  };
  const Kind kinds[] = {
      {"PAGE1.DAT", "a page data file", std::nullopt},
      {"PAGE2.PAS", "a page's password file", std::nullopt},
      {"PAGE4.PAS", "a password file without page that the rewrite replaces", std::nullopt},
      {"PAGE3.BAK", "an old backup beside its page", std::nullopt},
      {"PPASS3.BAK", "an old password backup beside its page", std::nullopt},
      {"PAGE7.BAK", "a page found only as its backup", std::nullopt},
      // Read and removed, never written.
      {"PAGESORT.JNL", "a journal that puts nothing back", JournalOf(), Outcome::kRecovered},
      {"PAGESORT.B03", "the name PAGE3.BAK is set aside under", "a file of its own\n",
       Outcome::kRefused, "in the way"},
  };
  for (const Kind& kind : kinds) {
    const std::string name = kind.name;
    auto linked = [name, bytes = kind.bytes](Link link) {
      return [name, bytes, link](M menu, M outside) {
        if (bytes) {
          outside.Write(name, *bytes);
          LinkFromMenu(menu, outside, name, link);
        } else {
          MoveOutside(menu, outside, name, link);
        }
      };
    };
    const std::string what = name + ", " + kind.what;
    cases.push_back({what + ", a symbolic link to a file outside", linked(Link::kSymbolic),
                     Outcome::kRefused, name, "a symbolic link"});
    cases.push_back(
        {what + ", a hard link to a file outside", linked(Link::kHard), kind.hard, name, kind.why});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.needs != Needs::kNothing && !root) || (c.needs == Needs::kKilledRun && !strace)) {
      continue;
    }
    TempDir menu;
    TempDir outside;
    if (c.needs != Needs::kKilledRun) WriteHostileMenu(menu);
    c.make(menu, outside);
    if (HasFatalFailure()) return;
    const DirectoryState menuBefore = StateWithLinks(menu);
    const DirectoryState outsideBefore = StateWithLinks(outside);
    const std::set<uint32_t> ownersBefore = OwnersIn(menu);
    const std::set<std::string> titlesBefore = PageTitles(menu);

    testsupport::ProgramOptions options{menu.path(), "c", {}};
    if (c.runAs) options.user = options.group = *c.runAs;
    const DirectoryIdentity identity = IdentityOf(menu);
    const Foreseen seen = Foresee(menu, options);
    testsupport::ProgramRun run = testsupport::RunProgram(PAGESORT_BINARY, options);
    // The dry run and the check said what the run did.
    EXPECT_EQ(Disagreement(seen, run, identity, IdentityOf(menu)), "");

    EXPECT_EQ(StateWithLinks(outside), outsideBefore)
        << Differences(outsideBefore, StateWithLinks(outside));
    const DirectoryState after = StateWithLinks(menu);
    std::set<std::string> titlesAfter = PageTitles(menu);
    for (const std::string& title : titlesBefore) {
      EXPECT_EQ(titlesAfter.count(title), 1u) << "lost: " << title;
    }
    for (uint32_t owner : OwnersIn(menu)) {
      EXPECT_EQ(ownersBefore.count(owner), 1u) << "a file became uid " << owner << "'s";
    }
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(run.exitStatus, 75) << run.output << run.errors;
      EXPECT_EQ(after, menuBefore) << Differences(menuBefore, after);
      EXPECT_TRUE(run.errors.starts_with("pagesort: ")) << run.errors;
      EXPECT_NE(run.errors.find(c.names + ":"), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find(c.why), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find("nothing was changed"), std::string::npos) << run.errors;
    } else {
      const DirectoryState& sorted = c.needs == Needs::kKilledRun ? crashSorted : hostileSorted;
      EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
      EXPECT_EQ(RowCount(run.output, kPutBackRow), c.outcome == Outcome::kRecovered ? 1 : 0)
          << run.output;
      EXPECT_EQ(after, sorted) << Differences(sorted, after);
    }
  }
  if (!root) GTEST_SKIP() << "not root: the cases of other users' files were not tried";
  if (!strace)
    GTEST_SKIP() << "strace is missing or may not trace here: the journals of killed "
                    "runs were not tried";
}

}  // namespace
}  // namespace e2e
