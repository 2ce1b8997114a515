// The journal's records both ways, and what a cut-off, damaged or foreign
// journal reads as.
#include "sortrun/journal_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace sortrun {
namespace {

// What a file of `bytes` is known by in a plan.
KnownFile Known(std::string_view bytes) {
  // The block size depends on the total length, so it must be worked out from the whole content
  // before any byte is added.
  BlockSums sums(ContentBlockFor(bytes.size()));
  sums.Add(bytes);
  // The second member, the location, stays empty because a journal of the present version knows a
  // file by its content sums; only version 2 fills it.
  return KnownFile{sums.Finish(), {}};
}

// Builds the plan that the round trip and the damage table share. It mixes both kinds of move with
// empty, one-block and many-block files. The table cuts the plan's text at fixed offsets, 30 and
// 200, so a longer or shorter first move here can change what those rows test.
JournalRecords APlan() {
  JournalRecords plan;
  plan.planned = true;
  // The last member picks the letter the move is written with: true gives `m`, false gives `r`, as
  // the text checks in the first test show.
  plan.moves = {{"PAGE2.PAS", "PPASS2.BAK", Known("pw\r\n"), true},
                {"PAGE2.DAT", "PAGE2.BAK", Known(std::string(1100, 'p')), true},
                {"PPASS7.BAK", "PAGE7.PAS", Known(""), false},
                {"PAGE3.BAK", "PAGE3.OLD", Known("mine\r\n"), false}};
  plan.adopted = {{"PAGE9.BAK", Known(std::string(300000, 'q'))}};
  plan.created = {CreationOf("PAGE1.DAT", std::string(1100, 'x')), CreationOf("PAGE1.PAS", ""),
                  CreationOf("PAGE3.DAT", std::string(512, 'y'))};
  return plan;
}

TEST(JournalFormatTest, RecordsReadBackAsWritten) {
  JournalRecords plan = APlan();
  // The journal is the plain concatenation of its records, header first, so a test can build any
  // state by joining strings.
  ParsedJournal parsed = ParseJournal(HeaderRecord() + PlanRecord(plan));
  EXPECT_EQ(parsed.reading, JournalReading::kOurs);
  EXPECT_FALSE(parsed.lastLeftOut);
  EXPECT_EQ(parsed.records, plan);

  // The parser sets this flag when it reads the commit record, so the expected plan must carry it
  // too or the comparison fails.
  plan.committed = true;
  parsed = ParseJournal(HeaderRecord() + PlanRecord(plan) + CommitRecord());
  EXPECT_EQ(parsed.records, plan);
  // A created file is known by a sum per 512-byte block, the last shorter.
  EXPECT_EQ(plan.created[0].blockSums.size(), 3u);
  // An empty file has no blocks and so no sums, rather than one sum over nothing.
  EXPECT_EQ(plan.created[1].blockSums.size(), 0u);
  // Exactly 512 bytes make one block; no empty block follows a full one.
  EXPECT_EQ(plan.created[2].blockSums.size(), 1u);
  EXPECT_EQ(plan.created[0].blockSums[0], Checksum(std::string(512, 'x')));
  EXPECT_EQ(Checksum("123456789"), 0xCBF43926u);  // the check value of CRC-32
  // A moved file is known by its bytes too, in blocks that grow with it.
  EXPECT_EQ(plan.moves[1].file.content.blockSums.size(), 3u);
  EXPECT_EQ(plan.moves[2].file.content.blockSums.size(), 0u);
  EXPECT_EQ(ContentBlockFor(300000), 2048u);
  // 300000 bytes in blocks of 2048 are 146 full blocks (299008 bytes) and a last one of 992, hence
  // 147 sums.
  EXPECT_EQ(plan.adopted[0].file.content.blockSums.size(), 147u);
  // The lines are for people too.
  EXPECT_EQ(HeaderRecord().substr(0, 19), "PAGESORT JOURNAL 3 ");
  // The 4 is the length of "pw\r\n", the content of the first move.
  EXPECT_NE(PlanRecord(plan).find("PLAN m PAGE2.PAS PPASS2.BAK 4 "), std::string::npos);
  // With no blocks to list, the size 0 is followed by a dash in place of the sums, so the field is
  // never missing.
  EXPECT_NE(PlanRecord(plan).find(" r PPASS7.BAK PAGE7.PAS 0 - "), std::string::npos);
}

// A journal of version 2 (on users' disks from the pagesort before) knows a
// moved file by where it was, and is read so.
TEST(JournalFormatTest, AJournalOfVersion2IsReadByItsOwnRule) {
  // Ends a record by hand: the words, a space, their checksum as eight upper-case hex digits, then
  // CR LF. The sum covers the words alone, not the space before it or the line end.
  auto line = [](std::string_view words) {
    // Eight hex digits and the terminating null.
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08X", Checksum(words));
    return std::string(words) + " " + sum + "\r\n";
  };
  // Spelled out as text because HeaderRecord() writes version 3. Each location is four hex
  // numbers, namely device, inode, size and modification time, so 44c is a size of 1100 bytes.
  const std::string journal = line("PAGESORT JOURNAL 2") +
                              line(
                                  "PLAN m PAGE2.DAT PAGE2.BAK fe00:1a2c:44c:7b a PAGE9.BAK "
                                  "1:9:384:63 c PAGE1.DAT 3 8D8C9F0E") +
                              line("COMMIT");
  ParsedJournal parsed = ParseJournal(journal);
  ASSERT_EQ(parsed.reading, JournalReading::kOurs);
  EXPECT_EQ(parsed.records.version, 2);
  EXPECT_TRUE(parsed.records.committed);
  // The count is asserted, not just expected, because the next line indexes the list.
  ASSERT_EQ(parsed.records.moves.size(), 1u);
  EXPECT_EQ(parsed.records.moves[0].file.location, (FileIdentity{0xfe00, 0x1a2c, 0x44c, 0x7b}));
  ASSERT_EQ(parsed.records.adopted.size(), 1u);
  EXPECT_EQ(parsed.records.adopted[0].file.location, (FileIdentity{1, 9, 0x384, 0x63}));
  EXPECT_EQ(parsed.records.created[0].size, 3u);
  // Its first move, when the plan is cut short, is known by the same rule.
  const std::string cut =
      line("PAGESORT JOURNAL 2") + "PLAN m PAGE2.DAT PAGE2.BAK fe00:1a2c:44c:7b a ";
  // This plan has neither sum nor line end, so it is left out as a record, yet its first move is
  // complete and can still be reported.
  parsed = ParseJournal(cut);
  ASSERT_TRUE(parsed.firstMoveLeftOut.has_value());
  EXPECT_EQ(parsed.firstMoveLeftOut->file.location.inode, 0x1a2cu);
}

TEST(JournalFormatTest, WhatAJournalReadsAs) {
  const std::string header = HeaderRecord();
  const std::string plan = PlanRecord(APlan());
  const std::string commit = CommitRecord();
  std::string changedPlan = plan;
  // Flips one bit in the middle, well past the first move. The length and the line end stay as
  // they were, and the first move can still be read.
  changedPlan[plan.size() / 2] ^= 0x01;
  std::string changedCommit = commit;
  changedCommit[2] = 'X';
  // The rows pin down one distinction: a bad record at the very end counts as an interrupted write
  // and is left out, while the same bad record with a good one after it is damage. Zeros after a
  // complete journal are not a record, so nothing counts as left out there.
  struct Case {
    const char* what;
    std::string bytes;
    JournalReading reading;
    bool planned;
    bool committed;
    bool lastLeftOut;
    // A cut at 30 characters keeps `PLAN m PAGE2.PAS PPASS2.BAK 4 ` but loses the content sum that
    // follows, so the move stays unknown. The cuts at 200 and at half the plan keep it whole.
    bool firstMove;  // the first move of a plan left out is known
  } cases[] = {
      {"empty: cut off before its header", "", JournalReading::kOurs, false, false, false, false},
      {"cut inside the header", header.substr(0, 7), JournalReading::kOurs, false, false, false,
       false},
      {"header only", header, JournalReading::kOurs, false, false, false, false},
      {"plan cut short after its first move", header + plan.substr(0, plan.size() / 2),
       JournalReading::kOurs, false, false, true, true},
      {"plan cut inside its first move", header + plan.substr(0, 30), JournalReading::kOurs, false,
       false, true, false},
      {"plan zero-filled where its data never reached the disk",
       header + plan.substr(0, 200) + std::string(plan.size() - 200, '\0'), JournalReading::kOurs,
       false, false, true, true},
      {"plan without its line end", header + plan.substr(0, plan.size() - 2), JournalReading::kOurs,
       false, false, true, true},
      {"plan with a byte changed", header + changedPlan, JournalReading::kOurs, false, false, true,
       true},
      {"commit cut short", header + plan + commit.substr(0, 4), JournalReading::kOurs, true, false,
       true, false},
      {"commit with a byte changed", header + plan + changedCommit, JournalReading::kOurs, true,
       false, true, false},
      {"complete, zeros after it", header + plan + commit + std::string(100, '\0'),
       JournalReading::kOurs, true, true, false, false},
      {"complete", header + plan + commit, JournalReading::kOurs, true, true, false, false},
      {"a changed plan before the commit", header + changedPlan + commit, JournalReading::kDamaged,
       false, false, false, false},
      {"commit before the plan", header + commit, JournalReading::kDamaged, false, false, false,
       false},
      {"two plans", header + plan + plan, JournalReading::kDamaged, false, false, false, false},
      {"our header with a bad sum", "PAGESORT JOURNAL 3 00000000\r\n", JournalReading::kDamaged,
       false, false, false, false},
      {"version 2's header with a bad sum", "PAGESORT JOURNAL 2 00000000\r\n",
       JournalReading::kDamaged, false, false, false, false},
      {"an older pagesort's journal", "PAGESORT JOURNAL 1 4A2B9C11\r\nLOAD m A B 01234567\r\n",
       JournalReading::kOlder, false, false, false, false},
      {"another program's text", "remember the milk\r\n", JournalReading::kNotOurs, false, false,
       false, false},
      {"another program's short file", "xy", JournalReading::kNotOurs, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedJournal parsed = ParseJournal(c.bytes);
    EXPECT_EQ(parsed.reading, c.reading);
    // For the other readings the flags are not compared, so the false values in those rows are
    // mere fillers.
    if (c.reading != JournalReading::kOurs) continue;
    EXPECT_EQ(parsed.records.planned, c.planned);
    EXPECT_EQ(parsed.records.committed, c.committed);
    EXPECT_EQ(parsed.lastLeftOut, c.lastLeftOut);
    EXPECT_EQ(parsed.firstMoveLeftOut.has_value(), c.firstMove);
    if (c.firstMove) {
      // Compares the whole move, content sums included, with a freshly built plan; a match on
      // names alone would not do.
      EXPECT_EQ(*parsed.firstMoveLeftOut, APlan().moves.front());
    }
  }
}

TEST(JournalFormatTest, NamesOutsideTheRunAreDamage) {
  // A journal is outside input: it may name only the run's own files in the
  // menu directory, never a path or another file.
  for (const char* name :
       {"../PAGE1.DAT", "/etc/passwd", "PAGE0.DAT", "PAGE41.DAT", "PAGE07.DAT", "page1.dat",
        "PAGESORT.JNL", "PAGESORT.B41", "PAGESORT.R01", "README", "PAGE41.OLD", "PAGE1.OLX"}) {
    SCOPED_TRACE(name);
    JournalRecords plan;
    // The bad name stands as the source beside a permitted target. PlanRecord() writes it with a
    // matching sum, so the record itself arrives intact.
    plan.moves = {{name, "PAGE1.BAK", {}, true}};
    EXPECT_EQ(ParseJournal(HeaderRecord() + PlanRecord(plan)).reading, JournalReading::kDamaged);
    plan.moves = {{"PAGE1.DAT", name, {}, true}};
    EXPECT_EQ(ParseJournal(HeaderRecord() + PlanRecord(plan)).reading, JournalReading::kDamaged);
    // The same target again with the flag false, since the `r` form of a move must be checked as
    // well as the `m` form.
    plan.moves = {{"PAGE1.DAT", name, {}, false}};
    EXPECT_EQ(ParseJournal(HeaderRecord() + PlanRecord(plan)).reading, JournalReading::kDamaged);
    // Without this the bad name left in the moves would already make the journal damaged, and the
    // check on created files would prove nothing.
    plan.moves.clear();
    plan.created = {CreationOf(name, "x")};
    EXPECT_EQ(ParseJournal(HeaderRecord() + PlanRecord(plan)).reading, JournalReading::kDamaged);
  }
}

}  // namespace
}  // namespace sortrun
