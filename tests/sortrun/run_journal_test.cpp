// The journal's records both ways, what a damaged or foreign journal reads
// as, and the undo and the finish on the run's files.
#include "sortrun/run_journal.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory_platform.h"
#include "support/memory_disk.h"
#include "support/run_objects.h"

namespace sortrun {
namespace {

using Files = std::map<std::string, std::string>;

const std::vector<Move> kMoves = {{"PAGE2.PAS", "PPASS2.BAK"}, {"PAGE2.DAT", "PAGE2.BAK"}};

std::string FullJournal() {
  return HeaderRecord() + LoadRecord(kMoves, {"PAGE7.BAK", "PPASS7.BAK"}) +
         RepairRecord("PAGESORT.R02") +
         WriteRecord({"PAGE1.DAT", "PAGE2.DAT"}, {{"PAGE1.PAS", "PAGESORT.O01", 4, 0x1234ABCDu}}) +
         CommitRecord();
}

TEST(RunJournalTest, RecordsReadBackAsWritten) {
  JournalRecords records;
  ASSERT_EQ(ParseJournal(FullJournal(), &records), JournalReading::kOurs);
  JournalRecords expected;
  expected.moves = kMoves;
  expected.adopted = {"PAGE7.BAK", "PPASS7.BAK"};
  expected.repairs = {"PAGESORT.R02"};
  expected.created = {"PAGE1.DAT", "PAGE2.DAT"};
  expected.kept = {{"PAGE1.PAS", "PAGESORT.O01", 4, 0x1234ABCDu}};
  expected.committed = true;
  EXPECT_EQ(records, expected);
  // The lines are for people too.
  EXPECT_EQ(HeaderRecord().substr(0, 19), "PAGESORT JOURNAL 1 ");
  EXPECT_TRUE(FullJournal().find("LOAD m PAGE2.PAS PPASS2.BAK m PAGE2.DAT PAGE2.BAK a PAGE7.BAK") !=
              std::string::npos);
  EXPECT_EQ(Checksum("123456789"), 0xCBF43926u);  // the check value of CRC-32
}

TEST(RunJournalTest, WhatAJournalReadsAs) {
  const std::string header = HeaderRecord();
  const std::string load = LoadRecord(kMoves, {});
  const std::string write = WriteRecord({"PAGE1.DAT"}, {});
  std::string badSum = load;
  badSum[6] = 'X';  // "LOAD m" becomes "LOAD X": the sum no longer fits
  struct Case {
    const char* what;
    std::string bytes;
    JournalReading reading;
    size_t moves;
    size_t created;  // files the WRITE record names
    bool committed;
  } cases[] = {
      {"empty: cut off before its header", "", JournalReading::kOurs, 0, 0, false},
      {"cut inside the header", header.substr(0, 7), JournalReading::kOurs, 0, 0, false},
      {"header only", header, JournalReading::kOurs, 0, 0, false},
      {"last record cut short", header + load + write.substr(0, 9), JournalReading::kOurs, 2, 0,
       false},
      {"last record without its line end", header + load + write.substr(0, write.size() - 2),
       JournalReading::kOurs, 2, 0, false},
      {"last record with a bad sum", header + badSum, JournalReading::kOurs, 0, 0, false},
      {"a bad sum before the last", header + badSum + write, JournalReading::kDamaged, 0, 0, false},
      {"commit before the write", header + load + CommitRecord(), JournalReading::kDamaged, 0, 0,
       false},
      {"two loads", header + load + load, JournalReading::kDamaged, 0, 0, false},
      {"another program's text", "remember the milk\r\n", JournalReading::kNotOurs, 0, 0, false},
      {"another program's short file", "xy", JournalReading::kNotOurs, 0, 0, false},
      {"our header with a bad sum", "PAGESORT JOURNAL 1 00000000\r\n", JournalReading::kDamaged, 0,
       0, false},
      {"complete", header + load + write + CommitRecord(), JournalReading::kOurs, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalRecords records;
    EXPECT_EQ(ParseJournal(c.bytes, &records), c.reading);
    if (c.reading != JournalReading::kOurs) continue;
    EXPECT_EQ(records.moves.size(), c.moves);
    EXPECT_EQ(records.created.size(), c.created);
    EXPECT_EQ(records.committed, c.committed);
  }
}

TEST(RunJournalTest, NamesOutsideTheRunAreDamage) {
  // A journal is outside input: it may name only the run's own files in the
  // menu directory, never a path or another file.
  for (const char* name : {"../PAGE1.DAT", "/etc/passwd", "PAGE0.DAT", "PAGE41.DAT", "PAGE07.DAT",
                           "page1.dat", "PAGESORT.JNL", "PAGESORT.R41", "README"}) {
    SCOPED_TRACE(name);
    JournalRecords records;
    std::string bytes = HeaderRecord() + LoadRecord({{name, "PAGE1.BAK"}}, {});
    EXPECT_EQ(ParseJournal(bytes, &records), JournalReading::kDamaged);
    bytes = HeaderRecord() + LoadRecord({}, {}) + WriteRecord({name}, {});
    EXPECT_EQ(ParseJournal(bytes, &records), JournalReading::kDamaged);
  }
}

class UndoTest : public ::testing::Test {
 protected:
  // Gives the file `name` the bytes `bytes`, as another program would.
  void Write(std::string_view name, std::string_view bytes) { disk.PutFile(name, bytes); }
  // The bytes of the file `name`; fails the test when it is missing.
  std::string Read(std::string_view name) { return testsupport::FileBytes(disk, name); }
  bool Exists(std::string_view name) { return disk.FileBytes(name).has_value(); }
  // Every file of the directory, name to bytes.
  Files Snapshot() { return testsupport::Snapshot(disk); }

  platform::MemoryPlatform disk;
  testsupport::TrappedRun r{disk};
};

TEST_F(UndoTest, UndoPutsBackWhatTheDiskShowsWasDone) {
  const std::string orphan = "old pw\r\n";
  JournalRecords records;
  records.moves = {{"PAGE2.PAS", "PPASS2.BAK"},
                   {"PAGE2.DAT", "PAGE2.BAK"},
                   {"PAGE3.DAT", "PAGE3.BAK"},
                   {"PAGE4.DAT", "PAGE4.BAK"}};
  records.repairs = {"PAGESORT.R02"};
  records.created = {"PAGE1.DAT", "PAGE5.DAT"};
  records.kept = {
      {"PAGE1.PAS", "PAGESORT.O01", static_cast<uint32_t>(orphan.size()), Checksum(orphan)},
      {"PAGE6.PAS", "PAGESORT.O06", static_cast<uint32_t>(orphan.size()), Checksum(orphan)}};
  Write("PPASS2.BAK", "pw\r\n");           // moved
  Write("PAGE2.BAK", "two\r\n");           // moved
  Write("PAGE3.DAT", "three\r\n");         // never moved:
  Write("PAGE3.BAK", "stale\r\n");         // a stale backup beside it stays
  Write("PAGE4.DAT", "four\r\n");          // never moved, no backup
  Write("PAGESORT.R02", "completed\r\n");  // the repair's copy
  Write("PAGE1.DAT", "written\r\n");       // created
  Write("PAGE1.PAS", "new pw\r\n");        // overwritten, its copy complete
  Write("PAGESORT.O01", orphan);
  Write("PAGE6.PAS", orphan);    // not yet overwritten,
  Write("PAGESORT.O06", "old");  // its copy incomplete
  Write("OTHER.TXT", "not the run's");
  const std::string journal =
      HeaderRecord() + LoadRecord(records.moves, {}) + WriteRecord(records.created, records.kept);
  Write("PAGESORT.JNL", journal);

  EXPECT_TRUE(UndoRun(r.run, records, journal));
  // Before the first file went back under its name, the journal said that
  // the created files are gone.
  EXPECT_EQ(Snapshot(), (Files{{"PAGESORT.JNL", journal + UndoRecord()},
                               {"PAGE2.PAS", "pw\r\n"},
                               {"PAGE2.DAT", "two\r\n"},
                               {"PAGE3.DAT", "three\r\n"},
                               {"PAGE3.BAK", "stale\r\n"},
                               {"PAGE4.DAT", "four\r\n"},
                               {"PAGE1.PAS", orphan},
                               {"PAGE6.PAS", orphan},
                               {"OTHER.TXT", "not the run's"}}));
  // Done once more (a crash in the middle of it), it finds nothing to do; a
  // page moved back under a name the rewrite had created is not taken for a
  // created file.
  JournalRecords again;
  ASSERT_EQ(ParseJournal(Read("PAGESORT.JNL"), &again), JournalReading::kOurs);
  EXPECT_TRUE(again.undone);
  Write("PAGE1.DAT", "a page moved back\r\n");
  EXPECT_TRUE(UndoRun(r.run, again, Read("PAGESORT.JNL")));
  EXPECT_EQ(Read("PAGE1.DAT"), "a page moved back\r\n");
}

TEST_F(UndoTest, AnOverwrittenFileWithoutACompleteCopyIsNotGuessed) {
  JournalRecords records;
  records.kept = {{"PAGE1.PAS", "PAGESORT.O01", 8, Checksum("old pw\r\n")}};
  records.moves = {{"PAGE2.DAT", "PAGE2.BAK"}};
  Write("PAGE1.PAS", "new pw\r\n");
  Write("PAGESORT.O01", "old");
  Write("PAGE2.BAK", "two\r\n");
  EXPECT_FALSE(UndoRun(r.run, records, ""));
  // Nothing after the step that failed is done: the journal stays and a
  // later run can try again.
  EXPECT_TRUE(Exists("PAGE2.BAK"));
  EXPECT_EQ(Read("PAGESORT.O01"), "old");
}

TEST_F(UndoTest, FinishRemovesTheBackupsAndCopies) {
  JournalRecords records;
  records.moves = kMoves;
  records.adopted = {"PAGE7.BAK"};
  records.repairs = {"PAGESORT.R02"};
  records.kept = {{"PAGE1.PAS", "PAGESORT.O01", 0, 0}};
  records.created = {"PAGE1.DAT"};
  for (const char* name :
       {"PPASS2.BAK", "PAGE2.BAK", "PAGE7.BAK", "PAGESORT.R02", "PAGESORT.O01", "PAGE1.DAT"}) {
    Write(name, name);
  }
  EXPECT_TRUE(FinishRun(r.run, records));
  EXPECT_EQ(Snapshot(), (Files{{"PAGE1.DAT", "PAGE1.DAT"}}));
  EXPECT_TRUE(FinishRun(r.run, records));
}

}  // namespace
}  // namespace sortrun
