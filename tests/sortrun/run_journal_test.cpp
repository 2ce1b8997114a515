#include "sortrun/run_journal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/ending_for_tests.h"
#include "runtime/fatal_error.h"
#include "support/temp_dir.h"

namespace sortrun {
namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;

class RunJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { JournalClear(); }
  void TearDown() override { JournalClear(); }
};

TEST_F(RunJournalTest, RollbackUndoesTheRunLastChangeFirst) {
  TempDir dir;
  ScopedCurrentDirectory here(dir.path());
  // The state after a load and part of a rewrite.
  dir.Write("PPASS2.BAK", "pw\r\n");  // was PAGE2.PAS
  dir.Write("PAGE2.BAK", "two\r\n");  // was PAGE2.DAT
  dir.Write("PAGE1.DAT", "written\r\n");
  dir.Write("PREPAIR0.TMP", "repaired\r\n");
  dir.Write("PAGE3.DAT", "not the run's\r\n");
  JournalMoved("PAGE2.PAS", "PPASS2.BAK");
  JournalMoved("PAGE2.DAT", "PAGE2.BAK");
  JournalWrote("PREPAIR1.TMP");  // renamed over a backup since
  JournalForget("PREPAIR1.TMP");
  JournalWrote("PAGE1.DAT");
  JournalWrote("PAGE3.DAT");  // its creation was refused
  JournalForget("PAGE3.DAT");
  EXPECT_EQ(JournalSize(), 3);

  RollbackRun();

  std::map<std::string, std::string> expected{
      {"PAGE2.PAS", "pw\r\n"},
      {"PAGE2.DAT", "two\r\n"},
      {"PREPAIR0.TMP", "repaired\r\n"},
      {"PAGE3.DAT", "not the run's\r\n"},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
  EXPECT_EQ(JournalSize(), 0);
}

TEST_F(RunJournalTest, RollbackRunsFromAFatalErrorOnce) {
  TempDir dir;
  ScopedCurrentDirectory here(dir.path());
  dir.Write("PAGE5.BAK", "five\r\n");
  JournalMoved("PAGE5.DAT", "PAGE5.BAK");
  {
    runtime::ScopedEndingTrap trap;
    EXPECT_THROW(runtime::FatalError(62), runtime::ProgramEnded);
  }
  EXPECT_TRUE(dir.Exists("PAGE5.DAT"));
  EXPECT_FALSE(dir.Exists("PAGE5.BAK"));
  // A second ending finds nothing to undo.
  dir.Write("PAGE5.BAK", "another\r\n");
  {
    runtime::ScopedEndingTrap trap;
    EXPECT_THROW(runtime::FatalError(62), runtime::ProgramEnded);
  }
  EXPECT_TRUE(dir.Exists("PAGE5.BAK"));
}

TEST_F(RunJournalTest, MoveBackCancelsTheMoveItUndoes) {
  TempDir dir;
  ScopedCurrentDirectory here(dir.path());
  JournalMoved("PAGE7.PAS", "PPASS7.BAK");
  JournalMoved("PAGE7.DAT", "PAGE7.BAK");
  JournalMovedBack("PPASS7.BAK", "PAGE7.PAS");
  EXPECT_EQ(JournalSize(), 1);
  // A page recovered from its backup had no move to cancel: its move back
  // is undone by a rollback like any other.
  JournalMovedBack("PAGE9.BAK", "PAGE9.DAT");
  EXPECT_EQ(JournalSize(), 2);
  dir.Write("PAGE7.BAK", "seven\r\n");
  dir.Write("PAGE9.DAT", "nine\r\n");
  RollbackRun();
  std::map<std::string, std::string> expected{
      {"PAGE7.DAT", "seven\r\n"},
      {"PAGE9.BAK", "nine\r\n"},
  };
  EXPECT_EQ(dir.Snapshot(), expected);
}

TEST_F(RunJournalTest, ClearedJournalUndoesNothing) {
  TempDir dir;
  ScopedCurrentDirectory here(dir.path());
  dir.Write("PAGE1.BAK", "one\r\n");
  JournalMoved("PAGE1.DAT", "PAGE1.BAK");
  JournalClear();
  {
    runtime::ScopedEndingTrap trap;
    EXPECT_THROW(runtime::FatalError(61), runtime::ProgramEnded);
  }
  EXPECT_TRUE(dir.Exists("PAGE1.BAK"));
  EXPECT_FALSE(dir.Exists("PAGE1.DAT"));
}

}  // namespace
}  // namespace sortrun
