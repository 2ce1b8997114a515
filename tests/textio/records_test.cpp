// Delimited record fields read from files, and records written through the
// file channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/ending_for_tests.h"
#include "support/memory_disk.h"
#include "support/memory_platform.h"
#include "support/run_objects.h"
#include "textio/line_files.h"

namespace {

using namespace std::string_literals;
using Value = std::variant<std::string, double>;

constexpr std::string_view kDefaultEntry =
    "\x22\x22\x2C\x22\x43\x3A\x22\x2C\x22\x22\x2C\x22\x22\x2C\x22\x42\x22\x2C\x30\x2C\x22\x6E\x6F"
    "\x70\x61\x73\x73\x22\x0D\x0A";

class RecordsTest : public ::testing::Test {
 protected:
  // Gives the file `name` the bytes `bytes`, as another program would.
  void WriteFile(std::string_view name, std::string_view bytes) { disk_.PutFile(name, bytes); }
  // The bytes of the file `name`; fails the test when it is missing.
  std::string ReadFile(std::string_view name) { return testsupport::FileBytes(disk_, name); }

  void OpenWith(std::string_view bytes) {
    WriteFile("F.DAT", bytes);
    channels_.OpenFile("F.DAT", 1, textio::ReadMode);
  }

  // Runs the reads of `plan` on channel 1: 't' a text field, 'r' a real
  // field, '|' ends the read statement and starts the next. Answers the
  // values read and the code of the ending that stopped it (0: none).
  uint16_t Read(std::string_view plan, std::vector<Value>& values) {
    try {
      channels_.SelectInputChannel(1);
      for (char step : plan) {
        if (step == 't') {
          std::string text = "unchanged";
          values.emplace_back(text);
          channels_.ReadTextField(std::get<std::string>(values.back()));
        } else if (step == 'r') {
          values.emplace_back(-99.0);
          channels_.ReadRealField(std::get<double>(values.back()));
        } else {
          channels_.EndRead();
          channels_.SelectInputChannel(1);
        }
      }
      channels_.EndRead();
    } catch (const runtime::ProgramEnded& ended) {
      return ended.code;
    }
    return 0;
  }

  // The next line as ReadLine gives it, or nullopt at the end of the data.
  std::optional<std::string> Rest() {
    if (channels_.AtEndOfFile(1) != 0) return std::nullopt;
    std::string line;
    channels_.SelectInputChannel(1);
    channels_.ReadLine(line);
    return line;
  }

  platform::MemoryPlatform disk_;
  testsupport::TrappedProgram program_{disk_};
  textio::Channels channels_{disk_, program_.console(), program_.ending()};
};

struct ReadCase {
  const char* what;
  std::string bytes;
  const char* plan;
  std::vector<Value> values;                       // what the reads give, in order
  uint16_t error = 0;                              // the ending of the last read, if any
  std::optional<std::string> rest = std::nullopt;  // the next line left
};

TEST_F(RecordsTest, FieldsReadAsTheBytesSay) {
  const std::vector<ReadCase> cases = {
      {"default entry record, whole line consumed",
       std::string(kDefaultEntry),
       "tttttrt",
       {""s, "C:"s, ""s, ""s, "B"s, 0.0, "nopass"s}},
      {"extra fields stay for the next statement",
       "\"a\",\"b\",\"c\"\r\n\"d\"\r\n",
       "tt|t|t",
       {"a"s, "b"s, "c"s, "d"s}},
      {"missing fields come from the next line",
       "\"a\"\r\n\"b\",\"c\"\r\n",
       "tt",
       {"a"s, "b"s},
       0,
       "\"c\""s},
      {"quoted comma", "\"a,b\"\r\n", "t", {"a,b"s}},
      {"quoted blanks kept", "\"  x  \"\r\n", "t", {"  x  "s}},
      {"unquoted text trimmed, inner blank kept", "  ab cd  ,\"z\"\r\n", "tt", {"ab cd"s, "z"s}},
      {"two commas give an empty text", "a,,b\r\n", "ttt", {"a"s, ""s, "b"s}},
      {"two commas give a zero real", "1,,2\r\n", "rrr", {1.0, 0.0, 2.0}},
      {"comma at line end gives an empty field", "a,\r\nb\r\n", "ttt", {"a"s, ""s, "b"s}},
      {"quote inside a text reads as three fields",
       "\"a\"b\",\"x\"\r\n",
       "ttt",
       {"a"s, "b\""s, "x"s}},
      {"blanks between closing quote and comma", "\"a\"  ,\"b\"\r\n", "tt", {"a"s, "b"s}},
      {"byte after a closing quote begins the next field",
       "\"abc\"xyz,\r\n",
       "tt",
       {"abc"s, "xyz"s},
       0,
       ""s},
      {"quoted CR and LF are kept", "\"a\r\nb\",c\r\n", "tt", {"a\r\nb"s, "c"s}},
      {"NUL dropped in quoted and unquoted texts", "\"a\0b\",c\0d\r\n"s, "tt", {"ab"s, "cd"s}},
      {"1Ah ends the data inside a quoted text",
       "\"a\x1A"
       "b\"\r\n",
       "tt",
       {"a"s, "unchanged"s},
       62},
      {"real in quotes gives 0", "\"5\",7\r\n", "rr", {0.0, 7.0}},
      {"blank ends a real field", "12 34\r\n", "rr", {12.0, 34.0}},
      {"blanks then comma after a real", "12   ,34\r\n", "rr", {12.0, 34.0}},
      {"LF alone does not end an unquoted text", "ab\ncd\n", "t", {"abcd"s}},
      {"LF alone stays in a real and is ignored", "1\n2\n", "r", {12.0}},
      {"CR right after LFs is dropped", "ab\n\rcd\r\nef\r\n", "t", {"abcd"s}, 0, "ef"s},
      {"CR without LF ends the field", "ab\rcd,\r\n", "tt", {"ab"s, "cd"s}, 0, ""s},
      {"CR without LF after a real", "5\r7\r\n", "rr", {5.0, 7.0}},
      {"field ending at end of data", "\"abc", "tt", {"abc"s, "unchanged"s}, 62},
      {"unquoted field ending at end of data", "abc", "tt", {"abc"s, "unchanged"s}, 62},
      {"only blanks left", "\"a\"\r\n   ", "tt", {"a"s, "unchanged"s}, 62},
      {"empty file", "", "t", {"unchanged"s}, 62},
      {"empty file, real", "", "r", {-99.0}, 62},
      {"last line of blanks with CR LF is one empty field", "   \r\n", "t", {""s}},
      {"TAB before a quote is no quote, value still between quotes",
       "\t\"a\" ,b\r\n",
       "tt",
       {"a"s, "b"s}},
      {"overflowing real leaves its target", "1E309\r\n", "r", {-99.0}, 6},
      {"mismatched type mark leaves its target", "70000%\r\n", "r", {-99.0}, 13},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    channels_.CloseAllChannels();
    OpenWith(c.bytes);
    std::vector<Value> values;
    EXPECT_EQ(Read(c.plan, values), c.error);
    EXPECT_EQ(values, c.values);
    if (c.error == 0) {
      EXPECT_EQ(Rest(), c.rest);
    }
  }
}

TEST_F(RecordsTest, FieldLengthLimit) {
  const std::string longest(textio::kMaxTextLength, 'x');
  struct Case {
    std::string bytes;
    const char* plan;
    uint16_t error;
  };
  for (const Case& c : {
           Case{"\"" + longest + "\"\r\n", "t", 0},
           Case{longest + "\r\n", "t", 0},
           Case{"\"" + longest + "y\"\r\n", "t", 14},
           Case{longest + "y,\r\n", "t", 14},
           Case{std::string(textio::kMaxTextLength + 1, '1') + "\r\n", "r", 14},
           Case{std::string(100000, '\x7F'), "t", 14},
       }) {
    SCOPED_TRACE(c.bytes.size());
    channels_.CloseAllChannels();
    OpenWith(c.bytes);
    std::vector<Value> values;
    EXPECT_EQ(Read(c.plan, values), c.error);
    if (c.error == 0) {
      EXPECT_EQ(std::get<std::string>(values[0]), longest);
    } else {
      EXPECT_EQ(values[0], c.plan[0] == 't' ? Value("unchanged"s) : Value(-99.0));
    }
  }
}

// A field that crosses many buffer and block boundaries reads back whole.
TEST_F(RecordsTest, LongFieldsAcrossBuffers) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  OpenWith("\"" + text + "\"," + text + "  ,\"z\"\r\n");
  std::vector<Value> values;
  ASSERT_EQ(Read("ttt", values), 0);
  EXPECT_EQ(values, (std::vector<Value>{text, text, "z"s}));
}

class RecordWritingTest : public RecordsTest {
 protected:
  // Writes one record per element of `records` (texts, and a real for a
  // double), then closes the file and answers its bytes.
  std::string Write(const std::vector<std::vector<Value>>& records) {
    channels_.OpenFile("W.DAT", 1, textio::WriteMode);
    for (const std::vector<Value>& record : records) {
      channels_.SelectOutputChannel(1);
      channels_.BeginRecord();
      for (size_t i = 0; i < record.size(); ++i) {
        if (const double* number = std::get_if<double>(&record[i])) {
          channels_.PrintReal(*number);
        } else if (i + 1 == record.size()) {
          program_.console().PrintLine(std::get<std::string>(record[i]));
        } else {
          program_.console().PrintText(std::get<std::string>(record[i]));
        }
      }
    }
    channels_.CloseFile(1);
    return ReadFile("W.DAT");
  }
};

TEST_F(RecordWritingTest, DefaultEntryAndTitle) {
  EXPECT_EQ(Write({{"Title"s}, {""s, "C:"s, ""s, ""s, "B"s, 0.0, "nopass"s}}),
            "\"Title\"\r\n" + std::string(kDefaultEntry));
}

TEST_F(RecordWritingTest, NumbersWithoutBlankSign) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{0.0, "0,"}, Case{-0.0, "0,"}, Case{1.0, "1,"}, Case{-0.5, "-.5,"},
                        Case{12.5, "12.5,"}, Case{1e16, "1D+16,"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Write({{c.value, "x"s}}), c.text + "\"x\"\r\n"s);
  }
}

TEST_F(RecordWritingTest, TextsComeBackAsWritten) {
  // A quote inside a text is written unchanged and splits the field on
  // reading; CR, LF and commas survive; NUL is dropped on reading; 1Ah ends
  // the data.
  EXPECT_EQ(Write({{"a\"b"s, "x"s}}), "\"a\"b\",\"x\"\r\n");
  channels_.OpenFile("W.DAT", 1, textio::ReadMode);
  std::vector<Value> values;
  EXPECT_EQ(Read("ttt", values), 0);
  EXPECT_EQ(values, (std::vector<Value>{"a"s, "b\""s, "x"s}));
  channels_.CloseFile(1);

  EXPECT_EQ(Write({{"a\r\nb,c"s, "n\0ul"s, 2.5, "end"s}}),
            "\"a\r\nb,c\",\"n\0ul\",2.5,\"end\"\r\n"s);
  channels_.OpenFile("W.DAT", 1, textio::ReadMode);
  values.clear();
  EXPECT_EQ(Read("ttrt", values), 0);
  EXPECT_EQ(values, (std::vector<Value>{"a\r\nb,c"s, "nul"s, 2.5, "end"s}));
  channels_.CloseFile(1);

  EXPECT_EQ(Write({{"a\x1A"
                    "b"s,
                    "x"s}}),
            "\"a\x1A"
            "b\",\"x\"\r\n"s);
  channels_.OpenFile("W.DAT", 1, textio::ReadMode);
  values.clear();
  EXPECT_EQ(Read("tt", values), 62);
  EXPECT_EQ(values, (std::vector<Value>{"a"s, "unchanged"s}));
}

// A record as one plain step: the same bytes as the statement that writes
// it field by field, and read back field by field into its targets.
TEST_F(RecordWritingTest, RecordsAsPlainSteps) {
  channels_.OpenFile("W.DAT", 1, textio::WriteMode);
  channels_.WriteRecord(1, {}, "Title");
  channels_.WriteRecord(1, {"", "C:", "", "", "B", 0.0}, "nopass");
  channels_.WriteRecord(1, {"a\"b", -0.5}, "end");
  channels_.CloseFile(1);
  EXPECT_EQ(ReadFile("W.DAT"),
            "\"Title\"\r\n" + std::string(kDefaultEntry) + "\"a\"b\",-.5,\"end\"\r\n");

  channels_.OpenFile("W.DAT", 1, textio::ReadMode);
  std::string title, drive, mark, last;
  double number = -99.0;
  channels_.ReadRecord(1, {&title});
  std::string skipped;
  channels_.ReadRecord(1, {&skipped, &drive, &skipped, &skipped, &mark, &number, &last});
  EXPECT_EQ(title, "Title");
  EXPECT_EQ(drive, "C:");
  EXPECT_EQ(mark, "B");
  EXPECT_EQ(number, 0.0);
  EXPECT_EQ(last, "nopass");
  // The statement ended with the record: the next one starts on the next.
  std::vector<Value> values;
  EXPECT_EQ(Read("ttrt", values), 0);
  EXPECT_EQ(values, (std::vector<Value>{"a"s, "b\""s, -0.5, "end"s}));
  channels_.CloseFile(1);
}

}  // namespace
