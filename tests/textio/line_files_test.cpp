// The file channels on the in-memory platform (on real files where the
// working directory matters): the bytes of lines both ways, the selection
// rules and the error numbers of every failure.
#include "textio/line_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"
#include "support/ending.h"
#include "support/memory_platform.h"
#include "support/run_objects.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;
using textio::ReadMode;
using textio::WriteMode;

using testsupport::EndingCode;

// Fixture on the in-memory disk. Channels and tests share one console: selecting an output channel
// sends what the console prints next into that file, until PrintLine ends the selection.
// EndingCode runs a call that is expected to end the run and yields its error number.
class LineFilesTest : public ::testing::Test {
 protected:
  // Every line of the file, read the way the system reads a file to its end.
  std::vector<std::string> ReadAllLines(const std::string& name) {
    std::vector<std::string> lines;
    // Channel 1 is left open at the end of the file, so a caller can still test that state. It
    // must be closed, by CloseFile or by a fatal ending, before the number is opened again;
    // otherwise the open ends with 55.
    channels_.OpenFile(name, 1, ReadMode);
    // The end test comes before each read, because reading past the end is error 62. An empty file
    // therefore gives an empty vector, not one empty line.
    while (channels_.AtEndOfFile(1) == 0) {
      // ReadLine uses up the selection, so the channel is selected anew for each line; a second
      // read without this would end with 52.
      channels_.SelectInputChannel(1);
      channels_.ReadLine(lines.emplace_back());
    }
    return lines;
  }

  void WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    channels_.OpenFile(name, 1, WriteMode);
    for (const std::string& line : lines) {
      // PrintLine ends the output selection, so without selecting again the second line would go
      // to the screen instead of the file.
      channels_.SelectOutputChannel(1);
      console().PrintLine(line);
    }
    // Closing writes out the bytes still held in memory and, when nothing was printed, empties an
    // older file.
    channels_.CloseFile(1);
  }

  runtime::Console& console() { return program_.console(); }

  // Declaration order matters: the program is built on the disk, and the channels take the disk,
  // the console and the ending, so each member must exist before the next one. Destruction runs
  // the other way.
  platform::MemoryPlatform disk_;
  testsupport::TrappedProgram program_{disk_};
  textio::Channels channels_{disk_, program_.console(), program_.ending()};
};

// What needs a real directory: the depth of the working directory, a file
// named from the root.
class LineFilesOnDiskTest : public ::testing::Test {
 protected:
  // The directory is declared first because the members after it depend on it; being destroyed
  // last, it outlives the channels and the change of working directory.
  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  platform::PosixPlatform posix_;
  testsupport::TrappedProgram program_{posix_};
  textio::Channels channels_{posix_, program_.console(), program_.ending()};
};

// One input file as raw bytes, and the lines that reading it to the end must give.
struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(LineFilesTest, LinesAreRecognisedByTheirEndingBytes) {
  using namespace std::string_literals;
  // With 511 bytes in front, the CR is byte 512 and its LF byte 513, so the pair is split between
  // two blocks of 512 and the reader has to look into the next block to pair them.
  const std::string x511(511, 'x');
  // CR ends a line and takes a directly following LF with it; an LF on its own is data, and so is
  // a CR right after it. In "A\n\n\r\rB" the first CR follows an LF and stays in the line, and the
  // second ends it, which gives "A\n\n\r" and "B".
  const std::vector<ReadCase> cases = {
      {"CR LF", "ABC\r\nDEF\r\n", {"ABC", "DEF"}},
      {"CR alone keeps the next byte", "ABC\rDEF\r\n", {"ABC", "DEF"}},
      {"lone LF stays inside", "AB\nCD\r\n", {"AB\nCD"}},
      {"LF CR stays inside", "AB\n\rCD\r\n", {"AB\n\rCD"}},
      {"CR after LF CR ends the line", "A\n\n\r\rB", {"A\n\n\r", "B"}},
      {"LF-only file joins its lines", "ab\ncd\n", {"ab\ncd\n"}},
      {"NUL dropped", "AB\0CD\r\n"s, {"ABCD"}},
      {"blanks, comma and quote kept", "  a,\"b  \r\n", {"  a,\"b  "}},
      {"no line end", "ABC", {"ABC"}},
      {"CR at the end", "AB\r", {"AB"}},
      {"1Ah ends the data",
       "AB\r\n\x1A"
       "CD\r\n",
       {"AB"}},
      {"1Ah inside a line",
       "AB\x1A"
       "CD",
       {"AB"}},
      {"empty last line", "AB\r\n\r\n", {"AB", ""}},
      {"empty file", "", {}},
      {"only the mark", "\x1A", {}},
      {"CR at 512, LF at 513", x511 + "\r\nnext", {x511, "next"}},
      {"CR at 512, other byte at 513", x511 + "\rY\r\n", {x511, "Y"}},
      {"line across blocks", std::string(600, 'q') + "\r\nz", {std::string(600, 'q'), "z"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.PutFile("IN.TXT", c.bytes);
    // This opens channel 1 in every round, which works only because the last fatal ending of the
    // round before closed it.
    EXPECT_EQ(ReadAllLines("IN.TXT"), c.lines);
    EXPECT_EQ(channels_.AtEndOfFile(1), -1);
    // Each read ended its selection: a read without a new one is refused.
    std::string target = "old";
    EXPECT_EQ(EndingCode([&] { channels_.ReadLine(target); }), 52);
    // Past the end: 62, and the target keeps its value. (The ending above
    // closed the channel, so the file is read to its end again.)
    ReadAllLines("IN.TXT");
    // Selecting a channel at its end is allowed; the refusal comes from the read itself.
    channels_.SelectInputChannel(1);
    EXPECT_EQ(EndingCode([&] { channels_.ReadLine(target); }), 62);
    EXPECT_EQ(target, "old");
  }
}

TEST_F(LineFilesTest, AtEndOfFileLooksOnlyOneByteAhead) {
  // After "AB" and its CR LF, one more CR LF remains. The next byte is a CR, not the end, so the
  // end test gives 0 and an empty line is still to be read.
  disk_.PutFile("IN.TXT", "AB\r\n\r\n");
  channels_.OpenFile("IN.TXT", 1, ReadMode);
  std::string line;
  channels_.SelectInputChannel(1);
  channels_.ReadLine(line);
  EXPECT_EQ(line, "AB");
  EXPECT_EQ(channels_.AtEndOfFile(1), 0);
  EXPECT_EQ(channels_.AtEndOfFile(1), 0);  // asking twice consumes nothing
  channels_.SelectInputChannel(1);
  channels_.ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(channels_.AtEndOfFile(1), -1);
  channels_.CloseFile(1);
}

// The lines printed one by one, and the exact bytes the file must then hold.
struct WriteCase {
  const char* what;
  std::vector<std::string> lines;
  std::string bytes;
};

TEST_F(LineFilesTest, WrittenLinesAreTheirBytesAndCrLf) {
  using namespace std::string_literals;
  const std::string long600(600, 'w');
  // The s suffix keeps the NUL inside the literal, which would otherwise stop there. In the last
  // case 510 bytes and CR LF make 512, so the block is full just as the line ends, and no byte may
  // be lost or doubled there.
  const std::vector<WriteCase> cases = {
      {"A and an empty line", {"A", ""}, "\x41\x0D\x0A\x0D\x0A"},
      {"no lines", {}, ""},
      {"every byte value unchanged", {"\x1A\0\r\n\xFF"s}, "\x1A\0\r\n\xFF\r\n"s},
      {"600 bytes, never wrapped", {long600}, long600 + "\r\n"},
      {"exactly one block", {std::string(510, 'b')}, std::string(510, 'b') + "\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An older, longer file of the same name goes at the first flush.
    disk_.PutFile("OUT.TXT", std::string(2000, '#'));
    WriteLines("OUT.TXT", c.lines);
    // The old 2000 bytes are longer than any expected result, so a file that was overwritten but
    // not emptied would show trailing '#'.
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), c.bytes);
  }
}

TEST_F(LineFilesTest, ItemsOfOneOutputLineJoinAndTheLineEndsTheSelection) {
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  channels_.SelectOutputChannel(1);
  console().PrintText("ab");
  console().PrintText("");
  console().PrintLine("cd");
  // The line ended the selection: what is printed next is for the screen.
  console().SetScreenQuiet(true);
  console().PrintText("screen");
  channels_.CloseFile(1);
  // The three items join without a separator, the empty one adds nothing, and "screen" is absent
  // because the selection was already over.
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "abcd\r\n");
}

TEST_F(LineFilesTest, ALineReadAndWrittenBackKeepsItsBytes) {
  const std::vector<std::string> inputs = {"AB\nCD\r\n", "AB\n\rCD\r", "  x, \"y\"  ",
                                           std::string(600, 'r') + "\r\n"};
  for (const std::string& input : inputs) {
    disk_.PutFile("IN.TXT", input);
    std::vector<std::string> lines = ReadAllLines("IN.TXT");
    // ReadAllLines leaves channel 1 open, and WriteLines opens the same number.
    channels_.CloseFile(1);
    ASSERT_EQ(lines.size(), 1u);
    WriteLines("OUT.TXT", lines);
    // Strips only the line end: "AB\n\rCD\r" becomes "AB\n\rCD", with the inner LF CR kept.
    // Whatever ended the input line, even nothing, the output line ends with CR LF.
    std::string body = input.substr(0, input.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), body + "\r\n");
  }
}

TEST_F(LineFilesTest, RecordFormQuotesTextItemsAndEndsWithTheLine) {
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  channels_.SelectOutputChannel(1);
  // Applies to the selection just made: text items are put in quotes with a comma between them,
  // until PrintLine ends the line and the record form with it.
  channels_.BeginRecord();
  console().PrintText("a\"b");
  console().PrintLine("x");
  EXPECT_FALSE(channels_.RecordForm());
  // The next statement is plain again.
  channels_.SelectOutputChannel(1);
  console().PrintLine("plain");
  channels_.CloseFile(1);
  // The quote inside a"b is written as it is, not doubled.
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "\"a\"b\",\"x\"\r\nplain\r\n");
}

TEST_F(LineFilesTest, OpeningForWritingEmptiesAFileOnlyAtTheFirstFlush) {
  disk_.PutFile("OLD.TXT", "old contents\r\n");
  channels_.OpenFile("OLD.TXT", 1, WriteMode);
  // The open alone leaves the old bytes in place; the close below empties the file although
  // nothing was printed.
  EXPECT_EQ(disk_.FileBytes("OLD.TXT"), "old contents\r\n");
  channels_.CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("OLD.TXT"), "");

  // A missing file is created by the open.
  channels_.OpenFile("NEW.TXT", 1, WriteMode);
  EXPECT_TRUE(disk_.FileBytes("NEW.TXT").has_value());
  channels_.CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("NEW.TXT"), "");
}

TEST_F(LineFilesTest, CommitPutsTheHeldBytesOnDiskWhileTheFileStaysOpen) {
  disk_.PutFile("OUT.TXT", "older and longer");
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  channels_.SelectOutputChannel(1);
  console().PrintLine("one");
  channels_.CommitFile(1);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "one\r\n");
  // The commit keeps the channel open, but the line printed before it had ended the selection.
  channels_.SelectOutputChannel(1);
  console().PrintLine("two");
  channels_.CloseFile(1);
  // The file is emptied only once: the second flush adds after "one" and does not start over.
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "one\r\ntwo\r\n");

  // The channel is closed here, hence 52; below it is open but for reading, hence 54.
  EXPECT_EQ(EndingCode([&] { channels_.CommitFile(1); }), 52);
  disk_.PutFile("IN.TXT", "x");
  channels_.OpenFile("IN.TXT", 1, ReadMode);
  EXPECT_EQ(EndingCode([&] { channels_.CommitFile(1); }), 54);
}

TEST_F(LineFilesTest, AFatalErrorElsewhereLeavesExactlyTheBytesPut) {
  // With 3, all 9 bytes (line, CR LF, "tail") fit in one block and are still held when the error
  // comes; with 700, the 706 bytes run past a block of 512.
  for (size_t length : {3u, 700u}) {
    disk_.PutFile("OUT.TXT", std::string(3000, '#'));
    std::string line(length, 'p');
    EXPECT_EQ(EndingCode([&] {
                channels_.OpenFile("OUT.TXT", 1, WriteMode);
                channels_.SelectOutputChannel(1);
                console().PrintLine(line);
                channels_.SelectOutputChannel(1);
                console().PrintText("tail");
                program_.ending().FatalError(5);
              }),
              5);
    // "tail" has no line end, and the ending adds none; it only writes out what was held.
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), line + "\r\ntail");
    // The ending closed the channel.
    channels_.OpenFile("OUT.TXT", 1, ReadMode);
    channels_.CloseFile(1);
  }
}

TEST_F(LineFilesTest, ALineLongerThanTheTextLimitEndsTheRunWith14) {
  // The limit counts the text without its line end, so a line of exactly 32767 bytes is still read
  // whole.
  disk_.PutFile("MAX.TXT", std::string(textio::kMaxTextLength, 'm') + "\r\n");
  EXPECT_EQ(ReadAllLines("MAX.TXT"), std::vector<std::string>{std::string(32767, 'm')});
  channels_.CloseFile(1);

  disk_.PutFile("HUGE.TXT", std::string(textio::kMaxTextLength + 1, 'h'));
  channels_.OpenFile("HUGE.TXT", 1, ReadMode);
  channels_.SelectInputChannel(1);
  std::string target = "old";
  EXPECT_EQ(EndingCode([&] { channels_.ReadLine(target); }), 14);
  // The line is refused as a whole: no shortened text reaches the target.
  EXPECT_EQ(target, "old");
}

// One refused open, with the error number it must end with.
struct OpenErrorCase {
  const char* what;
  std::string name;
  int number;
  int mode;
  uint16_t error;
};

TEST_F(LineFilesTest, OpenRefusesBadNamesNumbersAndMissingPaths) {
  using namespace std::string_literals;
  disk_.AddDirectory("SUB");
  disk_.PutFile("RO.TXT", "x", 0444);
  // Channel numbers run from 1 to 255. A name is counted as a full path on drive C: "C:\" and 127
  // bytes make 130, as do "C:" and a slash with 127 bytes, one more than the 129 allowed. A
  // missing file gives 53, but a missing directory on the way to it gives 76, with either kind of
  // slash.
  const std::vector<OpenErrorCase> cases = {
      {"empty name", "", 1, ReadMode, 52},
      {"channel 0", "A.TXT", 0, WriteMode, 52},
      {"channel 256", "A.TXT", 256, WriteMode, 52},
      {"asterisk", "A*.TXT", 1, WriteMode, 64},
      {"question mark", "A?.TXT", 1, WriteMode, 64},
      {"plus", "A+B.TXT", 1, WriteMode, 64},
      {"comma", "A,B.TXT", 1, WriteMode, 64},
      {"semicolon", "A;B.TXT", 1, WriteMode, 64},
      {"square bracket", "A[1].TXT", 1, WriteMode, 64},
      {"vertical bar", "A|B", 1, WriteMode, 64},
      {"double quote", "A\"B", 1, WriteMode, 64},
      {"colon after the drive", "C:A:B", 1, WriteMode, 64},
      {"control byte",
       "A\x01"
       "B",
       1, WriteMode, 64},
      {"NUL byte", "A\0B"s, 1, WriteMode, 64},
      {"relative, 130 counted", std::string(127, 'N'), 1, WriteMode, 64},
      {"from the root, 130 counted", "/" + std::string(127, 'N'), 1, WriteMode, 64},
      {"another drive's directory", "D:A.TXT", 1, ReadMode, 68},
      {"missing file, read", "MISSING.TXT", 1, ReadMode, 53},
      {"missing directory, read", "NODIR\\A.TXT", 1, ReadMode, 76},
      {"missing directory, write", "NODIR/A.TXT", 1, WriteMode, 76},
      {"read-only file, write", "RO.TXT", 1, WriteMode, 75},
      {"directory, read", "SUB", 1, ReadMode, 75},
      {"directory, write", "SUB", 1, WriteMode, 75},
      {"unknown mode", "A.TXT", 1, 3, 54},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EndingCode([&] { channels_.OpenFile(c.name, c.number, c.mode); }), c.error);
  }
  EXPECT_EQ(disk_.FileBytes("RO.TXT"), "x");
  // Several cases name A.TXT with a bad number, drive or mode; they must fail before the file is
  // created.
  EXPECT_FALSE(disk_.FileBytes("A.TXT").has_value());
}

TEST_F(LineFilesOnDiskTest, NameLengthIgnoresTheDepthOfTheWorkingDirectory) {
  std::filesystem::path deep = dir_.path();
  // Eight levels of 30 bytes and a slash add 248 bytes, so a length check on the real full path
  // would refuse even a short name here.
  for (int i = 0; i < 8; ++i) deep /= std::string(30, 'd');
  std::filesystem::create_directories(deep);
  ScopedCurrentDirectory inDeep(deep);

  std::string longest(126, 'L');  // "C:\" and 126 bytes: 129
  channels_.OpenFile(longest, 1, WriteMode);
  channels_.SelectOutputChannel(1);
  program_.console().PrintLine("deep");
  channels_.CloseFile(1);
  EXPECT_EQ(testsupport::ReadFileBytes(deep / longest), "deep\r\n");
}

TEST_F(LineFilesOnDiskTest, ANumberOrAFileForWritingIsOpenOnlyOnce) {
  dir_.Write("A.TXT", "a");
  dir_.Write("B.TXT", "b");
  channels_.OpenFile("A.TXT", 1, ReadMode);
  // The ending closes the open channels, so each later step has to open A.TXT again before it can
  // provoke the next conflict.
  EXPECT_EQ(EndingCode([&] { channels_.OpenFile("B.TXT", 1, ReadMode); }), 55);

  // Reading may share a file; writing may not, whatever the case of the name.
  channels_.OpenFile("A.TXT", 1, ReadMode);
  // Only A.TXT exists on the disk, so the lower-case name has to find it, even where file names
  // are case-sensitive.
  channels_.OpenFile("a.txt", 2, ReadMode);
  EXPECT_EQ(EndingCode([&] { channels_.OpenFile("a.TXT", 3, WriteMode); }), 55);
  EXPECT_EQ(EndingCode([&] {
              channels_.OpenFile("A.TXT", 1, ReadMode);
              // The same file once more, now with a drive letter and no directory, which means the
              // working directory.
              channels_.OpenFile("c:a.txt", 3, WriteMode);
            }),
            55);
  // The same file named from the root.
  std::string rooted = (dir_ / "A.TXT").string();
  // Turns the host's path into one with backslashes; it must still be recognised as the file open
  // on channel 1.
  std::replace(rooted.begin(), rooted.end(), '/', '\\');
  EXPECT_EQ(EndingCode([&] {
              channels_.OpenFile("A.TXT", 1, ReadMode);
              channels_.OpenFile(rooted, 255, WriteMode);
            }),
            55);
  // None of the refused opens for writing may have touched the file.
  EXPECT_EQ(dir_.Read("A.TXT"), "a");

  // A file being written may still be opened for reading.
  channels_.OpenFile("B.TXT", 1, WriteMode);
  channels_.OpenFile("B.TXT", 2, ReadMode);
}

TEST_F(LineFilesTest, SelectionAndEndTestCheckTheChannelAndItsMode) {
  disk_.PutFile("IN.TXT", "x");
  using Action = void (*)(textio::Channels&);
  // The lambdas capture nothing and so convert to plain function pointers; each gets the fixture's
  // channels as its argument.
  const std::vector<std::pair<const char*, Action>> refusals = {
      {"input, not open", [](textio::Channels& ch) { ch.SelectInputChannel(2); }},
      {"input, number 0", [](textio::Channels& ch) { ch.SelectInputChannel(0); }},
      {"input, number 256", [](textio::Channels& ch) { ch.SelectInputChannel(256); }},
      {"output, not open", [](textio::Channels& ch) { ch.SelectOutputChannel(2); }},
      {"end test, not open", [](textio::Channels& ch) { ch.AtEndOfFile(2); }},
  };
  for (const auto& [what, action] : refusals) {
    SCOPED_TRACE(what);
    // Opened in each round because the ending closes it; channel 1 being open shows that the
    // refusal concerns the number asked for.
    channels_.OpenFile("IN.TXT", 1, ReadMode);
    EXPECT_EQ(EndingCode([&] { action(channels_); }), 52);
  }

  // Here the channel is open but in the wrong mode: selecting a reading channel for output gives
  // 54, selecting a writing channel for input gives 62, and the end test on a writing channel
  // gives 54.
  channels_.OpenFile("IN.TXT", 1, ReadMode);
  EXPECT_EQ(EndingCode([&] { channels_.SelectOutputChannel(1); }), 54);
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  EXPECT_EQ(EndingCode([&] { channels_.SelectInputChannel(1); }), 62);
  channels_.OpenFile("OUT.TXT", 1, WriteMode);
  EXPECT_EQ(EndingCode([&] { channels_.AtEndOfFile(1); }), 54);

  // Closing a number that is not open does nothing.
  channels_.CloseFile(1);
  // Numbers outside 1 to 255 are also ignored by the close, while opening or selecting them is
  // error 52.
  channels_.CloseFile(0);
  channels_.CloseFile(300);
}

}  // namespace
