// The file channels when the system refuses a request or a device fails:
// which error number ends the run, what is left on disk, and that the
// channel is given up.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/ending.h"
#include "support/fault_injector.h"
#include "support/memory_platform.h"
#include "support/run_objects.h"
#include "textio/line_files.h"

namespace {

using platform::Fault;
using platform::Verb;
using textio::ReadMode;
using textio::WriteMode;

using testsupport::EndingCode;

// The channels and the trapped program work through faults_, which passes calls on to disk_, logs
// them and injects the failures. Tests prepare and inspect files on disk_ directly, which stays
// out of that log. The members must keep their order, since each is built from references to
// earlier ones.
class LineFilesFaultTest : public ::testing::Test {
 protected:
  LineFilesFaultTest() : faults_(disk_) {}

  // Selects channel 1 before printing so that the line goes to its file; PrintLine adds CR LF, so
  // "x" becomes 3 bytes.
  void PutLine(std::string_view text) {
    channels_.SelectOutputChannel(1);
    program_.console().PrintLine(text);
  }

  // The verbs of the counted calls from the `first`th on (0-based).
  std::vector<Verb> VerbsFrom(size_t first) const {
    std::vector<Verb> verbs;
    for (size_t i = first; i < faults_.Log().size(); ++i) verbs.push_back(faults_.Log()[i].verb);
    return verbs;
  }

  platform::MemoryPlatform disk_;
  platform::FaultInjector faults_;
  testsupport::TrappedProgram program_{faults_};
  textio::Channels channels_{faults_, program_.console(), program_.ending()};
};

// One refused open. The flag exists picks OLD.TXT or NEW.TXT, and nth counts calls from the start
// of the row, not of the test.
struct OpenFaultCase {
  const char* what;
  bool exists;
  int mode;
  Verb verb;
  uint32_t nth;  // of that verb
  Fault fault;
  uint8_t versionMajor;  // 0: the DOS version the program stands in for
  uint16_t error;
};

// The same refusal can end the run with different numbers, depending on mode, step and DOS
// version: EMFILE gives 53 when reading but 67 when writing, and EBUSY gives 70 but 75 before
// version 3. In the "second open" rows NEW.TXT is missing, so the first open finds nothing, the
// file is created, and the fault hits the open that follows.
TEST_F(LineFilesFaultTest, RefusedOpensAreDecidedByTheirCodes) {
  const std::vector<OpenFaultCase> cases = {
      {"read, sharing", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EBUSY), 0, 70},
      {"read, lock", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EAGAIN), 0, 70},
      {"read, denied", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EACCES), 0, 75},
      {"read, sharing before version 3", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EBUSY), 2,
       75},
      {"read, no handle", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EMFILE), 0, 53},
      {"write, no handle", true, WriteMode, Verb::kOpen, 1, Fault::Errno(EMFILE), 0, 67},
      {"write, sharing", true, WriteMode, Verb::kOpen, 1, Fault::Errno(EBUSY), 0, 70},
      {"create, directory full", false, WriteMode, Verb::kCreate, 1, Fault::Errno(ENOSPC), 0, 67},
      {"create, denied", false, WriteMode, Verb::kCreate, 1, Fault::Errno(EACCES), 0, 75},
      {"create, denied before version 3", false, WriteMode, Verb::kCreate, 1, Fault::Errno(EACCES),
       2, 67},
      {"create, not found", false, WriteMode, Verb::kCreate, 1, Fault::Errno(ENOENT), 0, 53},
      {"create, no handle", false, WriteMode, Verb::kCreate, 1, Fault::Errno(EMFILE), 0, 67},
      {"second open, lock", false, WriteMode, Verb::kOpen, 2, Fault::Errno(EAGAIN), 0, 70},
      {"second open, denied", false, WriteMode, Verb::kOpen, 2, Fault::Errno(EACCES), 0, 75},
      {"second open, not found", false, WriteMode, Verb::kOpen, 2, Fault::Errno(ENOENT), 0, 53},
      {"second open, no handle", false, WriteMode, Verb::kOpen, 2, Fault::Errno(EMFILE), 0, 67},
      {"device failure", true, ReadMode, Verb::kOpen, 1, Fault::Errno(EIO), 0, 57},
      {"unknown unit", true, WriteMode, Verb::kOpen, 1, Fault::Errno(ENXIO), 0, 68},
  };
  for (const OpenFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.PutFile("OLD.TXT", "kept");
    faults_.ClearFaults();
    // Built anew for each row because the version is a constructor argument; the fixture's own
    // channels_ is not used here.
    textio::Channels channels(
        faults_, program_.console(), program_.ending(),
        c.versionMajor != 0 ? platform::Version{c.versionMajor, 0} : platform::kDosVersion);
    // CountOf covers earlier rows too, so nth is added to it: after three opens, nth 2 arms the
    // fifth.
    faults_.FailNthOf(c.verb, faults_.CountOf(c.verb) + c.nth, c.fault);
    const char* name = c.exists ? "OLD.TXT" : "NEW.TXT";
    EXPECT_EQ(EndingCode([&] { channels.OpenFile(name, 1, c.mode); }), c.error);
    // For the WriteMode rows this shows that a refused open has not cut the existing file.
    EXPECT_EQ(disk_.FileBytes("OLD.TXT"), "kept");
    (void)disk_.Remove("NEW.TXT");
  }
}

// Each fault is armed after the open, so it hits the first read or the close. One body serves all
// rows, because the ending throws out of it at the call that fails.
TEST_F(LineFilesFaultTest, RefusedReadsWritesAndClosesGive70Or75) {
  struct Case {
    const char* what;
    Verb verb;
    Fault fault;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"read, denied", Verb::kRead, Fault::Errno(EACCES), 75},
      {"read, lock", Verb::kRead, Fault::Errno(EAGAIN), 70},
      {"read, disk not ready", Verb::kRead, Fault::Errno(ENOMEDIUM), 71},
      {"close, sharing", Verb::kClose, Fault::Errno(EBUSY), 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.PutFile("IN.TXT", "line\r\n");
    channels_.OpenFile("IN.TXT", 1, ReadMode);
    faults_.FailNthOf(c.verb, faults_.CountOf(c.verb) + 1, c.fault);
    EXPECT_EQ(EndingCode([&] {
                std::string line;
                channels_.SelectInputChannel(1);
                channels_.ReadLine(line);
                channels_.CloseFile(1);
              }),
              c.error);
    // The reopening below must meet no fault; it would be refused if the ending had left channel 1
    // in use.
    faults_.ClearFaults();
    // The number is free again.
    channels_.OpenFile("IN.TXT", 1, ReadMode);
    channels_.CloseFile(1);
  }
}

// Uses a line longer than two 512-byte blocks, so one block is stored before the next one fails.
TEST_F(LineFilesFaultTest, AFailedWriteLosesOnlyTheBufferOfTheFailingChannel) {
  struct Case {
    const char* what;
    Fault fault;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"denied", Fault::Errno(EACCES), 75},
      {"write-protected", Fault::Errno(EROFS), 70},
      {"general failure", Fault::Errno(EIO), 57},
  };
  // What must remain on disk: the one block that was written, with "old" already cut away.
  const std::string first(512, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.PutFile("OUT.TXT", "old");
    channels_.OpenFile("OUT.TXT", 1, WriteMode);
    // The first block goes out (after the cut) when the 513th byte arrives;
    // the second block's write fails.
    faults_.FailNthOf(Verb::kWrite, faults_.CountOf(Verb::kWrite) + 2, c.fault);
    // With CR LF the line is 1102 bytes: two full blocks and 78 more. The run ends inside PutLine,
    // at the second block.
    EXPECT_EQ(EndingCode([&] { PutLine(std::string(1100, 'a')); }), c.error);
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), first);
    // The ending closed the channel without trying the lost bytes again.
    EXPECT_EQ(faults_.Log().back().verb, Verb::kClose);
    // The entry just before the close must be the injected write itself; a retry would have put
    // another write between them.
    EXPECT_EQ(faults_.Log()[faults_.Log().size() - 2].verb, Verb::kWrite);
    EXPECT_TRUE(faults_.Log()[faults_.Log().size() - 2].injected);
    faults_.ClearFaults();
  }

  // A device failure in the write of CloseFile still closes the handle and
  // frees the number.
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  // Only 3 bytes, so they stay in the buffer and the write armed next is the one CloseFile makes.
  PutLine("x");
  faults_.FailNthOf(Verb::kWrite, faults_.CountOf(Verb::kWrite) + 1, Fault::Errno(EIO));
  EXPECT_EQ(EndingCode([&] { channels_.CloseFile(1); }), 57);
  EXPECT_EQ(faults_.Log().back().verb, Verb::kClose);
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
}

// A write that stores fewer bytes than asked ends the run with 61, whether it happens while
// printing or in CloseFile.
TEST_F(LineFilesFaultTest, AShortWriteEndsWith61AndFreesTheChannel) {
  struct Case {
    const char* what;
    size_t lineLength;  // with CR LF: 600 flushes once on the way, 100 only at close
    bool atClose;
  };
  // 602 bytes overfill the 512-byte buffer, so the first row ends inside PutLine; 102 bytes fit
  // and wait for CloseFile.
  for (const Case& c : {Case{"block write", 600, false}, Case{"write at close", 100, true}}) {
    SCOPED_TRACE(c.what);
    disk_.PutFile("OUT.TXT", "older contents");
    channels_.OpenFile("OUT.TXT", 1, WriteMode);
    // The cut comes first; the write carries the bytes.
    faults_.FailNthOf(Verb::kWrite, faults_.CountOf(Verb::kWrite) + 1, Fault::ShortWrite(40));
    EXPECT_EQ(EndingCode([&] {
                PutLine(std::string(c.lineLength, 'z'));
                // Reached only if PutLine returned, which the 600-character row must not allow.
                EXPECT_TRUE(c.atClose) << "no flush before the close";
                channels_.CloseFile(1);
              }),
              61);
    faults_.ClearFaults();
    // The 40 stored bytes stay, the 14 older ones are gone, and the ending adds nothing from the
    // buffer.
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), std::string(40, 'z'));
    channels_.OpenFile("OUT.TXT", 1, WriteMode);
    channels_.CloseFile(1);
  }

  // Disk full before the first byte counts as nothing stored.
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  PutLine("x");
  // ENOSPC on a write gives 61 like a short write, while on a create it gives 67.
  faults_.FailEvery(Verb::kWrite, Fault::Errno(ENOSPC));
  EXPECT_EQ(EndingCode([&] { channels_.CloseFile(1); }), 61);
}

// Only the flush is refused, not the write, so the line is on disk although the run ends with 75.
TEST_F(LineFilesFaultTest, ACommitThatFailsEndsTheRun) {
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  PutLine("x");
  faults_.FailEvery(Verb::kFlush, Fault::Errno(EACCES));
  EXPECT_EQ(EndingCode([&] { channels_.CommitFile(1); }), 75);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "x\r\n");
}

// The line, CR LF and the 1A mark take 603 bytes, so two blocks of 512 reach past the mark. The
// 2000 bytes behind it would need more reads, which must not happen.
TEST_F(LineFilesFaultTest, DataIsReadInBlocksAndNeverPastTheMark) {
  disk_.PutFile("IN.TXT", std::string(600, 'b') + "\r\n\x1A" + std::string(2000, 'j'));
  channels_.OpenFile("IN.TXT", 1, ReadMode);
  // Taken after the open, so the log from here holds only reads and the close.
  size_t start = faults_.Log().size();
  std::string line;
  channels_.SelectInputChannel(1);
  channels_.ReadLine(line);
  EXPECT_EQ(line.size(), 600u);
  EXPECT_EQ(channels_.AtEndOfFile(1), -1);
  // Asking again at the mark must give the same answer without another read; the list of verbs
  // below proves it.
  EXPECT_EQ(channels_.AtEndOfFile(1), -1);
  channels_.CloseFile(1);
  ASSERT_EQ(VerbsFrom(start), (std::vector<Verb>{Verb::kRead, Verb::kRead, Verb::kClose}));
  EXPECT_EQ(faults_.Log()[start].count, 512u);
  EXPECT_EQ(faults_.Log()[start + 1].count, 512u);
}

}  // namespace
