// FileLineCount on the in-memory platform: the count of each layout, block
// boundaries, the work buffer, and every failure path closing its file.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "fileutil/fileutil.h"
#include "fileutil_fixture.h"

namespace fileutil {
namespace {

using platform::CallRecord;
using platform::Fault;
using platform::Verb;

// Checks the line count that FileLineCount returns, the error it records and whether it gives back
// its file handle. A test puts a file on the memory disk, counts it with a work buffer owned by
// the caller, and may then search the injector's log for an open without a close. The buffer sets
// the block size of the reads, so shortening it moves the block boundaries to where a test wants
// them. Faults stay active until cleared, so tests that go through several of them clear the
// injector before setting the next.
class LineCountTest : public FileUtilTest {
 protected:
  std::string buffer = std::string(4096, ' ');

  // Every successful Open of the log has a later Close of its handle.
  void ExpectEveryOpenClosed() {
    const auto& log = injector.Log();
    for (size_t i = 0; i < log.size(); ++i) {
      // Entries that are not an Open, that failed, or that carry no handle have nothing to close.
      if (log[i].verb != Verb::kOpen || log[i].cause != platform::Cause::kNone ||
          log[i].handle < 0) {
        continue;
      }
      bool closed = false;
      // The search starts after the Open, so an earlier Close of a reused handle number does not
      // count. A Close that itself failed does count, since only verb and handle are compared.
      for (size_t j = i + 1; j < log.size() && !closed; ++j) {
        closed = log[j].verb == Verb::kClose && log[j].handle == log[i].handle;
      }
      EXPECT_TRUE(closed) << "open without close:\n" << injector.FormatLog();
    }
  }
};

TEST_F(LineCountTest, CountsTheLinesOfEachLayout) {
  std::string lines21;
  for (int i = 0; i < 21; ++i) lines21 += "line\r\n";
  // The expected counts equal the number of CR bytes, plus one if the last byte other than LF
  // exists and is not a CR. "A\r\nB" has one CR and ends in B, giving 2; "A\nB\n" has no CR and
  // gives 1, so LF alone ends no line.
  const std::map<std::string, int32_t> cases = {
      {"", 0},          {"A", 1},      {"A\r\n", 1}, {"A\r\nB", 2}, {"A\r\nB\r\n", 2},
      {"A\r\n\n\n", 1}, {"A\nB\n", 1}, {"\r", 1},    {"\r\r", 2},   {"A\rB", 2},
      {"A\r\n\x1A", 2}, {lines21, 21}, {"\n\n", 0},  // nothing but LF bytes holds no line
  };
  for (const auto& [contents, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(contents));
    disk.PutFile("PAGE1.DAT", contents);
    EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), expected);
    EXPECT_EQ(files.FileErrorNumber(), 0);
  }
  ExpectEveryOpenClosed();
}

TEST_F(LineCountTest, BlockBoundariesCountAsWithinOneBlock) {
  buffer.assign(256, ' ');
  // 255 bytes leave room for exactly one more in the first block of 256, so the byte appended next
  // is the last before the boundary.
  const std::string block(255, 'x');
  // Whether an unfinished line is added at the end depends on the last byte other than LF, which
  // may lie in an earlier block. With 256 LF bytes after the CR, the second block holds no such
  // byte and the CR from the first must still be remembered, giving 1 and not 2.
  const std::map<std::string, int32_t> cases = {
      {block + "\r" + "\n", 1},                    // CR ends block 1, its LF alone in block 2
      {block + "\r" + "\n\n\n", 1},                // LF bytes after the boundary only
      {block + "y" + "\n", 1},                     // no CR anywhere: one line
      {block + "\r" + std::string(256, '\n'), 1},  // a whole block of LF looks back further
      {block + "\r" + "B", 2},
      {std::string(256, '\r') + "\n", 256},
  };
  for (const auto& [contents, expected] : cases) {
    SCOPED_TRACE(contents.size());
    disk.PutFile("PAGE1.DAT", contents);
    EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), expected);
  }
  // The buffer keeps its length and holds the last block read.
  disk.PutFile("PAGE1.DAT", std::string(256, 'a') + "bc");
  EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), 1);
  EXPECT_EQ(buffer.size(), 256u);
  // The second read brings 2 bytes, "bc", to the front; the "a" after them is left from the first
  // block.
  EXPECT_EQ(buffer.substr(0, 3), "bca");
}

TEST_F(LineCountTest, TheCountWrapsAt16Bits) {
  // 65536 CR bytes are 65536 lines, which is 0 in 16 bits; the unfinished "x" below makes 65537
  // and gives 1. The wrap raises no failure, although the returned type could hold the full count.
  disk.PutFile("BIG.DAT", std::string(65536, '\r'));
  EXPECT_EQ(files.FileLineCount("BIG.DAT", buffer), 0);
  disk.PutFile("BIG.DAT", std::string(65536, '\r') + "x");
  EXPECT_EQ(files.FileLineCount("BIG.DAT", buffer), 1);
}

TEST_F(LineCountTest, WorkBufferShorterThan256IsRefusedAfterTheOpen) {
  disk.PutFile("PAGE1.DAT", "A\r\n");
  std::string shortBuffer(255, ' ');
  // One byte below the limit is refused with 83, and exactly 256 is accepted further down.
  EXPECT_EQ(files.FileLineCount("PAGE1.DAT", shortBuffer), -1);
  EXPECT_EQ(files.FileErrorNumber(), 83);
  EXPECT_EQ(files.FileFailed(), -1);
  std::string exact(256, ' ');
  EXPECT_EQ(files.FileLineCount("PAGE1.DAT", exact), 1);
  EXPECT_EQ(files.FileFailed(), 0);
  // A missing file records 53 whatever the buffer.
  for (size_t length : {0u, 255u, 256u, 4096u}) {
    SCOPED_TRACE(length);
    std::string any(length, ' ');
    // Lengths 0 and 255 would give 83 if the buffer were checked first; 53 shows that the open
    // comes before that check.
    EXPECT_EQ(files.FileLineCount("NONE.DAT", any), -1);
    EXPECT_EQ(files.FileErrorNumber(), 53);
  }
  // The refusal with 83 happens while the file is open, so that path must close it as well.
  ExpectEveryOpenClosed();
}

TEST_F(LineCountTest, FindsTheFileWhateverItsCase) {
  disk.PutFile("page1.dat", "A\r\nB\r\n");
  EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), 2);
}

TEST_F(LineCountTest, FailuresAnswerMinusOneAndCloseTheFile) {
  disk.PutFile("PAGE1.DAT", "A\r\nB\r\n");
  // The failures strike at the open, during a read or at the close. In the last row the lines have
  // already been counted, yet a device condition at the close still turns the answer into -1.
  struct Case {
    const char* what;
    Verb verb;
    Fault fault;
    int16_t error;
  } cases[] = {
      {"open refused", Verb::kOpen, Fault::Errno(EACCES), 75},
      {"no handle left", Verb::kOpen, Fault::Errno(EMFILE), 78},
      {"path missing", Verb::kOpen, Fault::Errno(ENOTDIR), 76},
      {"drive not ready at the open", Verb::kOpen, Fault::Errno(ENOMEDIUM), 71},
      {"read refused", Verb::kRead, Fault::Errno(EBADF), 52},
      {"drive not ready during a read", Verb::kRead, Fault::Errno(ENOMEDIUM), 71},
      {"I/O error during a read", Verb::kRead, Fault::Errno(EIO), 57},
      {"write-protected at the close", Verb::kClose, Fault::Errno(EROFS), 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    injector.ClearFaults();
    injector.FailEvery(c.verb, c.fault);
    EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), -1);
    EXPECT_EQ(files.FileErrorNumber(), c.error);
  }
  ExpectEveryOpenClosed();
  // A failure the close reports itself is not recorded.
  injector.ClearFaults();
  // The close fails here as in the last row above, but EBADF is not a device condition, so the
  // count of 2 stands and the error stays 0.
  injector.FailEvery(Verb::kClose, Fault::Errno(EBADF));
  EXPECT_EQ(files.FileLineCount("PAGE1.DAT", buffer), 2);
  EXPECT_EQ(files.FileErrorNumber(), 0);
}

TEST_F(LineCountTest, NameOutsideOneTo64CharactersMakesNoRequest) {
  std::string name64 = std::string(60, 'N') + ".DAT";
  EXPECT_EQ(files.FileLineCount(name64, buffer), -1);
  EXPECT_EQ(files.FileErrorNumber(), 53);
  // The refused open is the sole request: there is no handle, so no close follows.
  ASSERT_EQ(injector.Log().size(), 1u);
  EXPECT_EQ(injector.Log()[0].name, name64);
  for (const std::string& name : {std::string(), name64 + "X"}) {
    EXPECT_EQ(files.FileLineCount(name, buffer), -1);
    EXPECT_EQ(files.FileErrorNumber(), 64);
  }
  // Still the one request from the 64-character name; the empty and the 65-character name added
  // none.
  EXPECT_EQ(injector.CallCount(), 1u);
}

}  // namespace
}  // namespace fileutil
