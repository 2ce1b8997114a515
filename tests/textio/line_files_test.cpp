// The file channels on the in-memory platform (on real files where the
// working directory matters): the bytes of lines both ways, the selection
// rules and the error numbers of every failure.
#include "textio/line_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/ending_for_tests.h"
#include "runtime/fatal_error.h"
#include "support/ending.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedCurrentDirectory;
using testsupport::TempDir;
using textio::ReadMode;
using textio::WriteMode;

using testsupport::EndingCode;

class LineFilesTest : public ::testing::Test {
 protected:
  LineFilesTest() {
    platform::InstallPlatform(&disk_);
    platform::SetDeviceErrorHook(runtime::FatalDeviceErrorHandler);
  }
  ~LineFilesTest() override {
    textio::CloseAllChannels();
    platform::SetDeviceErrorHook(nullptr);
    platform::InstallPlatform(nullptr);
  }

  // Every line of the file, read the way the system reads a file to its end.
  std::vector<std::string> ReadAllLines(const std::string& name) {
    std::vector<std::string> lines;
    textio::OpenFile(name, 1, ReadMode);
    while (textio::AtEndOfFile(1) == 0) {
      textio::SelectInputChannel(1);
      textio::ReadLine(lines.emplace_back());
    }
    return lines;
  }

  void WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    textio::OpenFile(name, 1, WriteMode);
    for (const std::string& line : lines) {
      textio::SelectOutputChannel(1);
      runtime::PrintLine(line);
    }
    textio::CloseFile(1);
  }

  platform::MemoryPlatform disk_;
  runtime::ScopedEndingTrap trap_;
};

// What needs a real directory: the depth of the working directory, a file
// named from the root.
class LineFilesOnDiskTest : public LineFilesTest {
 protected:
  LineFilesOnDiskTest() { platform::InstallPlatform(nullptr); }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(LineFilesTest, LinesAreRecognisedByTheirEndingBytes) {
  using namespace std::string_literals;
  const std::string x511(511, 'x');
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
    EXPECT_EQ(ReadAllLines("IN.TXT"), c.lines);
    EXPECT_EQ(textio::AtEndOfFile(1), -1);
    EXPECT_EQ(textio::CurrentChannel(), nullptr);
    // Past the end: 62, and the target keeps its value.
    std::string target = "old";
    textio::SelectInputChannel(1);
    EXPECT_EQ(EndingCode([&] { textio::ReadLine(target); }), 62);
    EXPECT_EQ(target, "old");
  }
}

TEST_F(LineFilesTest, AtEndOfFileLooksOnlyOneByteAhead) {
  disk_.PutFile("IN.TXT", "AB\r\n\r\n");
  textio::OpenFile("IN.TXT", 1, ReadMode);
  std::string line;
  textio::SelectInputChannel(1);
  textio::ReadLine(line);
  EXPECT_EQ(line, "AB");
  EXPECT_EQ(textio::AtEndOfFile(1), 0);
  EXPECT_EQ(textio::AtEndOfFile(1), 0);  // asking twice consumes nothing
  textio::SelectInputChannel(1);
  textio::ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(textio::AtEndOfFile(1), -1);
  textio::CloseFile(1);
}

struct WriteCase {
  const char* what;
  std::vector<std::string> lines;
  std::string bytes;
};

TEST_F(LineFilesTest, WrittenLinesAreTheirBytesAndCrLf) {
  using namespace std::string_literals;
  const std::string long600(600, 'w');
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
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), c.bytes);
  }
}

TEST_F(LineFilesTest, ItemsOfOneOutputLineJoinAndTheLineEndsTheSelection) {
  textio::OpenFile("OUT.TXT", 1, WriteMode);
  textio::SelectOutputChannel(1);
  runtime::PrintText("ab");
  runtime::PrintText("");
  runtime::PrintLine("cd");
  EXPECT_EQ(textio::CurrentChannel(), nullptr);
  textio::CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "abcd\r\n");
}

TEST_F(LineFilesTest, ALineReadAndWrittenBackKeepsItsBytes) {
  const std::vector<std::string> inputs = {"AB\nCD\r\n", "AB\n\rCD\r", "  x, \"y\"  ",
                                           std::string(600, 'r') + "\r\n"};
  for (const std::string& input : inputs) {
    disk_.PutFile("IN.TXT", input);
    std::vector<std::string> lines = ReadAllLines("IN.TXT");
    textio::CloseFile(1);
    ASSERT_EQ(lines.size(), 1u);
    WriteLines("OUT.TXT", lines);
    std::string body = input.substr(0, input.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), body + "\r\n");
  }
}

TEST_F(LineFilesTest, RecordFormQuotesTextItemsAndEndsWithTheLine) {
  textio::OpenFile("OUT.TXT", 1, WriteMode);
  textio::SelectOutputChannel(1);
  textio::BeginRecord();
  runtime::PrintText("a\"b");
  runtime::PrintLine("x");
  EXPECT_FALSE(textio::RecordForm());
  // The next statement is plain again.
  textio::SelectOutputChannel(1);
  runtime::PrintLine("plain");
  textio::CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "\"a\"b\",\"x\"\r\nplain\r\n");
}

TEST_F(LineFilesTest, OpeningForWritingEmptiesAFileOnlyAtTheFirstFlush) {
  disk_.PutFile("OLD.TXT", "old contents\r\n");
  textio::OpenFile("OLD.TXT", 1, WriteMode);
  EXPECT_EQ(disk_.FileBytes("OLD.TXT"), "old contents\r\n");
  textio::CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("OLD.TXT"), "");

  // A missing file is created by the open.
  textio::OpenFile("NEW.TXT", 1, WriteMode);
  EXPECT_TRUE(disk_.FileBytes("NEW.TXT").has_value());
  textio::CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("NEW.TXT"), "");
}

TEST_F(LineFilesTest, CommitPutsTheHeldBytesOnDiskWhileTheFileStaysOpen) {
  disk_.PutFile("OUT.TXT", "older and longer");
  textio::OpenFile("OUT.TXT", 1, WriteMode);
  textio::SelectOutputChannel(1);
  runtime::PrintLine("one");
  textio::CommitFile(1);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "one\r\n");
  textio::SelectOutputChannel(1);
  runtime::PrintLine("two");
  textio::CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("OUT.TXT"), "one\r\ntwo\r\n");

  EXPECT_EQ(EndingCode([] { textio::CommitFile(1); }), 52);
  disk_.PutFile("IN.TXT", "x");
  textio::OpenFile("IN.TXT", 1, ReadMode);
  EXPECT_EQ(EndingCode([] { textio::CommitFile(1); }), 54);
}

TEST_F(LineFilesTest, AFatalErrorElsewhereLeavesExactlyTheBytesPut) {
  for (size_t length : {3u, 700u}) {
    disk_.PutFile("OUT.TXT", std::string(3000, '#'));
    std::string line(length, 'p');
    EXPECT_EQ(EndingCode([&] {
                textio::OpenFile("OUT.TXT", 1, WriteMode);
                textio::SelectOutputChannel(1);
                runtime::PrintLine(line);
                textio::SelectOutputChannel(1);
                runtime::PrintText("tail");
                runtime::FatalError(5);
              }),
              5);
    EXPECT_EQ(disk_.FileBytes("OUT.TXT"), line + "\r\ntail");
    // The ending closed the channel.
    textio::OpenFile("OUT.TXT", 1, ReadMode);
    textio::CloseFile(1);
  }
}

TEST_F(LineFilesTest, ALineLongerThanTheTextLimitEndsTheRunWith14) {
  disk_.PutFile("MAX.TXT", std::string(textio::kMaxTextLength, 'm') + "\r\n");
  EXPECT_EQ(ReadAllLines("MAX.TXT"), std::vector<std::string>{std::string(32767, 'm')});
  textio::CloseFile(1);

  disk_.PutFile("HUGE.TXT", std::string(textio::kMaxTextLength + 1, 'h'));
  textio::OpenFile("HUGE.TXT", 1, ReadMode);
  textio::SelectInputChannel(1);
  std::string target = "old";
  EXPECT_EQ(EndingCode([&] { textio::ReadLine(target); }), 14);
  EXPECT_EQ(target, "old");
}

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
    EXPECT_EQ(EndingCode([&] { textio::OpenFile(c.name, c.number, c.mode); }), c.error);
  }
  EXPECT_EQ(disk_.FileBytes("RO.TXT"), "x");
  EXPECT_FALSE(disk_.FileBytes("A.TXT").has_value());
}

TEST_F(LineFilesOnDiskTest, NameLengthIgnoresTheDepthOfTheWorkingDirectory) {
  std::filesystem::path deep = dir_.path();
  for (int i = 0; i < 8; ++i) deep /= std::string(30, 'd');
  std::filesystem::create_directories(deep);
  ScopedCurrentDirectory inDeep(deep);

  std::string longest(126, 'L');  // "C:\" and 126 bytes: 129
  textio::OpenFile(longest, 1, WriteMode);
  textio::SelectOutputChannel(1);
  runtime::PrintLine("deep");
  textio::CloseFile(1);
  EXPECT_EQ(testsupport::ReadFileBytes(deep / longest), "deep\r\n");
}

TEST_F(LineFilesOnDiskTest, ANumberOrAFileForWritingIsOpenOnlyOnce) {
  dir_.Write("A.TXT", "a");
  dir_.Write("B.TXT", "b");
  textio::OpenFile("A.TXT", 1, ReadMode);
  EXPECT_EQ(EndingCode([] { textio::OpenFile("B.TXT", 1, ReadMode); }), 55);

  // Reading may share a file; writing may not, whatever the case of the name.
  textio::OpenFile("A.TXT", 1, ReadMode);
  textio::OpenFile("a.txt", 2, ReadMode);
  EXPECT_EQ(EndingCode([] { textio::OpenFile("a.TXT", 3, WriteMode); }), 55);
  EXPECT_EQ(EndingCode([] {
              textio::OpenFile("A.TXT", 1, ReadMode);
              textio::OpenFile("c:a.txt", 3, WriteMode);
            }),
            55);
  // The same file named from the root.
  std::string rooted = (dir_ / "A.TXT").string();
  std::replace(rooted.begin(), rooted.end(), '/', '\\');
  EXPECT_EQ(EndingCode([&] {
              textio::OpenFile("A.TXT", 1, ReadMode);
              textio::OpenFile(rooted, 255, WriteMode);
            }),
            55);
  EXPECT_EQ(dir_.Read("A.TXT"), "a");

  // A file being written may still be opened for reading.
  textio::OpenFile("B.TXT", 1, WriteMode);
  textio::OpenFile("B.TXT", 2, ReadMode);
}

TEST_F(LineFilesTest, SelectionAndEndTestCheckTheChannelAndItsMode) {
  disk_.PutFile("IN.TXT", "x");
  const std::vector<std::pair<const char*, void (*)()>> refusals = {
      {"input, not open", [] { textio::SelectInputChannel(2); }},
      {"input, number 0", [] { textio::SelectInputChannel(0); }},
      {"input, number 256", [] { textio::SelectInputChannel(256); }},
      {"output, not open", [] { textio::SelectOutputChannel(2); }},
      {"end test, not open", [] { textio::AtEndOfFile(2); }},
  };
  for (const auto& [what, action] : refusals) {
    SCOPED_TRACE(what);
    textio::OpenFile("IN.TXT", 1, ReadMode);
    EXPECT_EQ(EndingCode(action), 52);
  }

  textio::OpenFile("IN.TXT", 1, ReadMode);
  EXPECT_EQ(EndingCode([] { textio::SelectOutputChannel(1); }), 54);
  textio::OpenFile("OUT.TXT", 1, WriteMode);
  EXPECT_EQ(EndingCode([] { textio::SelectInputChannel(1); }), 62);
  textio::OpenFile("OUT.TXT", 1, WriteMode);
  EXPECT_EQ(EndingCode([] { textio::AtEndOfFile(1); }), 54);

  // Closing a number that is not open does nothing.
  textio::CloseFile(1);
  textio::CloseFile(0);
  textio::CloseFile(300);
}

}  // namespace
