// Recovery on the in-memory disk: what it puts back or finishes when every
// file is what the journal says, and that it changes nothing, keeps the
// journal and ends with 75 when one is not.
#include "sortrun/recovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runtime/ending_for_tests.h"
#include "sortrun/journal_format.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"
#include "support/memory_disk.h"
#include "support/memory_platform.h"
#include "support/run_objects.h"

namespace sortrun {
namespace {

using Files = std::map<std::string, std::string>;

class RecoveryTest : public ::testing::Test {
 public:  // for the cases' own set-up
  void Write(std::string_view name, std::string_view bytes, uint32_t mode = 0644) {
    disk.PutFile(name, bytes, mode);
  }
  // What the file `name` is known by in a plan: its bytes.
  KnownFile Identity(std::string_view name) {
    std::string bytes = disk.FileBytes(name).value_or("");
    EXPECT_TRUE(disk.FileBytes(name).has_value()) << name;
    BlockSums sums(ContentBlockFor(bytes.size()));
    sums.Add(bytes);
    return KnownFile{sums.Finish(), {}};
  }
  Move Moved(std::string from, std::string to) {
    return Move{std::move(from), to, Identity(to), true};
  }
  Move NotMoved(std::string from, std::string to) {
    return Move{from, std::move(to), Identity(from), true};
  }
  void WriteJournal(const JournalRecords& records, uint32_t mode = 0600) {
    std::string text = HeaderRecord() + PlanRecord(records);
    if (records.committed) text += CommitRecord();
    Write("PAGESORT.JNL", text, mode);
  }
  // Runs the recovery; answers the ending's code, 0 when it returned.
  uint16_t Recover() {
    try {
      RunDirectory here(r.run);
      RunJournal journal(r.run);
      const RecoveryPlan plan = CheckInterruptedRun(r.run, here);
      EXPECT_TRUE(plan.present);
      RecoverInterruptedRun(r.run, plan, journal);
    } catch (const runtime::ProgramEnded& ended) {
      return ended.code;
    }
    return 0;
  }
  Files Snapshot() { return testsupport::Snapshot(disk); }

  platform::MemoryPlatform disk;
  testsupport::TrappedRun r{disk};
};

TEST_F(RecoveryTest, UndoPutsBackWhatTheDiskShowsWasDone) {
  const std::string page1 = "page one\r\n";
  const std::string page2 = "page two\r\n";
  const std::string written(1100, 'w');  // three blocks
  JournalRecords records;
  records.planned = true;
  Write("PAGE1.BAK", page1);                // moved, its name freed
  Write("PAGE2.DAT", page2);                // not moved yet
  Write("PAGE3.DAT", "three\r\n");          // moved back already by an earlier recovery
  Write("PAGESORT.B04", "old backup\r\n");  // set aside
  records.moves = {Moved("PAGE1.DAT", "PAGE1.BAK"), NotMoved("PAGE2.DAT", "PAGE2.BAK"),
                   NotMoved("PAGE3.DAT", "PAGE3.BAK"), Moved("PAGE4.BAK", "PAGESORT.B04")};
  // What the run was writing: a prefix of whole blocks, an empty file, a
  // file whose blocks never reached the disk, one not begun.
  records.created = {CreationOf("PAGE1.DAT", written), CreationOf("PAGE1.PAS", "pw\r\n"),
                     CreationOf("PAGE5.DAT", written), CreationOf("PAGE3.DAT", written),
                     CreationOf("PAGE6.DAT", written)};
  Write("PAGE1.DAT", written.substr(0, 1024));
  Write("PAGE1.PAS", "");
  Write("PAGE5.DAT", std::string(512, 'w') + std::string(512, '\0'));
  Write("OTHER.TXT", "not the run's");
  WriteJournal(records);

  EXPECT_EQ(Recover(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", page1},
                               {"PAGE2.DAT", page2},
                               {"PAGE3.DAT", "three\r\n"},
                               {"PAGE4.BAK", "old backup\r\n"},
                               {"OTHER.TXT", "not the run's"}}));
}

// A move cut off between its link and its unlink, as a file system that
// cannot rename without replacing leaves it: the file under both names,
// where an earlier move had freed the new one. The copy at the new name
// goes; what the earlier move set aside comes back.
TEST_F(RecoveryTest, AMoveCutOffBetweenItsLinkAndItsUnlinkIsUndone) {
  const std::string page = "page six\r\n";
  const std::string stale = "a copy of mine\r\n";
  JournalRecords records;
  records.planned = true;
  Write("PAGE6.OLD", stale);  // the old backup, kept: moved
  Write("PAGE6.DAT", page);
  Write("PAGE6.BAK", page);  // linked, not yet unlinked
  records.moves = {Move{"PAGE6.BAK", "PAGE6.OLD", Identity("PAGE6.OLD"), false},
                   NotMoved("PAGE6.DAT", "PAGE6.BAK")};
  WriteJournal(records);
  EXPECT_EQ(Recover(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PAGE6.DAT", page}, {"PAGE6.BAK", stale}}));
}

TEST_F(RecoveryTest, FinishRemovesWhatWasSetAsideAndTakesNothingElse) {
  const std::string written = "the sorted page\r\n";
  JournalRecords records;
  records.planned = true;
  records.committed = true;
  Write("PAGE1.BAK", "the old page one\r\n");
  Write("PAGE7.BAK", "a page found as its backup\r\n");
  Write("PAGE3.BAK", "restored\r\n");
  Write("PAGE2.BAK", "the old page two\r\n");
  records.moves = {Moved("PAGE1.DAT", "PAGE1.BAK"), Moved("PAGE2.DAT", "PAGE2.BAK")};
  records.moves.push_back(Move{"PAGE3.DAT", "PAGE3.BAK", Identity("PAGE3.BAK"), false});
  (void)disk.Remove("PAGE2.BAK");
  records.adopted = {{"PAGE7.BAK", Identity("PAGE7.BAK")}};
  records.created = {CreationOf("PAGE1.DAT", written)};
  Write("PAGE1.DAT", written);
  WriteJournal(records);
  // PAGE2.BAK is gone already: an earlier finish removed it.
  EXPECT_EQ(Recover(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", written}, {"PAGE3.BAK", "restored\r\n"}}));
}

// Whatever is not as the journal says stops the recovery before any change:
// the journal stays for the person who put the files back, or for a later
// run once the cause is mended.
TEST_F(RecoveryTest, AFileNotAsTheJournalSaysChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(RecoveryTest&, JournalRecords&)> make;
  };
  const Case cases[] = {
      {"a created file holds other bytes (a written page edited since)",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         records.created = {CreationOf("PAGE1.DAT", "two\r\n")};
         t.Write("PAGE1.DAT", "twX\r\n");
       }},
      {"a moved file is gone (the backups removed)",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         (void)t.disk.Remove("PAGE1.BAK");
       }},
      {"a page put back by hand beside its backup, edited",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         t.Write("PAGE1.DAT", "one, edited\r\n");
       }},
      {"a backup changed in place",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         t.Write("PAGE1.BAK", "ONE\r\n");
       }},
      {"committed, and a written page changed since",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         records.created = {CreationOf("PAGE1.DAT", "two\r\n")};
         records.committed = true;
         t.Write("PAGE1.DAT", "two, edited\r\n");
       }},
      {"a page found as its backup removed by hand before the commit",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n");
         t.Write("PAGE7.BAK", "seven\r\n");
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         records.adopted = {{"PAGE7.BAK", t.Identity("PAGE7.BAK")}};
         (void)t.disk.Remove("PAGE7.BAK");
       }},
      {"nothing moved yet, and a page removed by hand",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.DAT", "one\r\n");
         records.moves = {t.NotMoved("PAGE1.DAT", "PAGE1.BAK")};
         (void)t.disk.Remove("PAGE1.DAT");
       }},
      {"nothing moved yet, and a page written anew under a name the run creates",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.DAT", "one\r\n");
         records.moves = {t.NotMoved("PAGE1.DAT", "PAGE1.BAK")};
         records.created = {CreationOf("PAGE1.DAT", "two\r\n")};
         (void)t.disk.Remove("PAGE1.DAT");
         t.Write("PAGE1.DAT", "one, anew\r\n");
       }},
      {"nothing moved yet, and a page written into since (copied back over it)",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.DAT", "one\r\n");
         records.moves = {t.NotMoved("PAGE1.DAT", "PAGE1.BAK")};
         t.Write("PAGE1.DAT", "one, from a copy\r\n");
       }},
      {"committed, and a backup to remove is read-only",
       [](RecoveryTest& t, JournalRecords& records) {
         t.Write("PAGE1.BAK", "one\r\n", 0444);
         records.moves = {t.Moved("PAGE1.DAT", "PAGE1.BAK")};
         records.committed = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk.Load({});
    JournalRecords records;
    records.planned = true;
    c.make(*this, records);
    WriteJournal(records);
    const Files before = Snapshot();
    EXPECT_EQ(Recover(), 75);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Files are known by their bytes, not by where they are: a directory
// copied, touched or put back with the same bytes is recovered.
TEST_F(RecoveryTest, TheSameBytesAreTheSameFileWhereverTheyStand) {
  struct Case {
    const char* what;
    std::function<void(RecoveryTest&)> after;
  };
  const Case cases[] = {
      {"as it was", [](RecoveryTest&) {}},
      {"every file copied anew (new inodes and times)",
       [](RecoveryTest& t) {
         for (const platform::FileImage& file : t.disk.Image()) {
           (void)t.disk.Remove(file.name.c_str());
           t.Write(file.name, file.bytes, file.mode);
         }
       }},
      {"the page copied back beside its backup",
       [](RecoveryTest& t) { t.Write("PAGE1.DAT", "one\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk.Load({});
    Write("PAGE1.BAK", "one\r\n");
    Write("PAGE2.DAT", "two\r\n");
    JournalRecords records;
    records.planned = true;
    records.moves = {Moved("PAGE1.DAT", "PAGE1.BAK"), NotMoved("PAGE2.DAT", "PAGE2.BAK")};
    WriteJournal(records);
    c.after(*this);
    EXPECT_EQ(Recover(), 0);
    EXPECT_EQ(testsupport::FileBytes(disk, "PAGE1.DAT"), "one\r\n");
    EXPECT_EQ(testsupport::FileBytes(disk, "PAGE2.DAT"), "two\r\n");
    EXPECT_FALSE(disk.FileBytes("PAGESORT.JNL").has_value());
  }
}

// A journal of the pagesort before this one (version 2) knows its files by
// where they were: it is recovered by that rule.
TEST_F(RecoveryTest, AJournalOfVersion2IsRecoveredByItsOwnRule) {
  Write("PAGE1.BAK", "one\r\n");
  platform::FileStatus status;
  ASSERT_TRUE(disk.Status("PAGE1.BAK", &status).ok());
  JournalRecords records;
  records.version = 2;
  records.planned = true;
  records.moves = {Move{"PAGE1.DAT", "PAGE1.BAK", KnownFile{{}, LocationOf(status)}, true}};
  // Written as that version wrote it.
  std::string words = "PLAN m PAGE1.DAT PAGE1.BAK ";
  char location[80];
  std::snprintf(location, sizeof location, "%llx:%llx:%llx:%llx",
                static_cast<unsigned long long>(status.device),
                static_cast<unsigned long long>(status.inode),
                static_cast<unsigned long long>(status.size),
                static_cast<unsigned long long>(status.modified));
  words += location;
  auto line = [](const std::string& text) {
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08X", Checksum(text));
    return text + " " + sum + "\r\n";
  };
  Write("PAGESORT.JNL", line("PAGESORT JOURNAL 2") + line(words), 0600);
  EXPECT_EQ(Recover(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", "one\r\n"}}));
}

TEST_F(RecoveryTest, AJournalOfAnotherUserIsRefused) {
  Write("PAGE1.BAK", "one\r\n");
  JournalRecords records;
  records.planned = true;
  records.moves = {Moved("PAGE1.DAT", "PAGE1.BAK")};
  WriteJournal(records);
  const Files before = Snapshot();
  disk.SetUser(4242);  // the journal is kMemoryUser's
  EXPECT_EQ(Recover(), 75);
  EXPECT_EQ(Snapshot(), before);
  disk.SetUser(platform::kMemoryUser);
  EXPECT_EQ(Recover(), 0);
  EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", "one\r\n"}}));
}

}  // namespace
}  // namespace sortrun
