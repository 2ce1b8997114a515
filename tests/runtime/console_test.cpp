// Screen printing with the wrap rule, the two text conversions and the key
// poll, on redirected standard handles (the screen is 80 columns then). The
// same operations on a terminal are checked in console_screen_test.cpp.
#include "runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/posix_platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/program.h"
#include "support/temp_dir.h"

namespace {

// Standard output (or input) of this process put on a file for the lifetime
// of the object.
class RedirectedHandle {
 public:
  // Opening the file again after writing it puts the offset at 0, so a redirected input is read
  // from its first byte.
  RedirectedHandle(int fd, const std::string& initial) : fd_(fd) {
    testsupport::WriteFileBytes(dir_ / "handle", initial);
    saved_ = dup(fd);  // -1 when the handle was closed
    int file = open((dir_ / "handle").c_str(), O_RDWR);
    // With fd closed beforehand, open may return that very number. The file is then already in
    // place, and closing it would undo the redirect.
    if (file != fd) {
      dup2(file, fd);
      close(file);
    }
  }
  // Puts the handle back as it was, which means closed again if it was closed before. The
  // directory member goes only after this body, so the file exists until then.
  ~RedirectedHandle() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    } else {
      close(fd_);
    }
  }
  // Reads through the path and not through the handle, so the handle's own offset does not move.
  std::string Bytes() const { return testsupport::ReadFileBytes(dir_ / "handle"); }

 private:
  testsupport::TempDir dir_;
  int fd_;
  int saved_;
};

// What a sequence of print operations on the console of a new program
// writes to redirected standard output, starting in column 1.
template <typename Steps>
std::string Printed(Steps steps) {
  // The redirect stands before the program is built and, as locals are destroyed in reverse order,
  // is lifted only after the program is gone.
  RedirectedHandle out(STDOUT_FILENO, "");
  platform::PosixPlatform posix;
  runtime::Program program(posix);
  // Clearing sets the column to 1 and adds no bytes to redirected output, so the result holds only
  // what the steps print.
  program.console.ClearScreen();
  steps(program.console);
  return out.Bytes();
}

TEST(IntegerText, SignPositionThenDigits) {
  struct Case {
    int16_t value;
    const char* text;
  };
  // The first position is a blank or the minus sign. -32768 is the edge case, as its positive
  // value does not fit in 16 bits.
  for (const Case& c : {Case{0, " 0"}, Case{7, " 7"}, Case{40, " 40"}, Case{-5, "-5"},
                        Case{32767, " 32767"}, Case{-32768, "-32768"}}) {
    EXPECT_EQ(runtime::IntegerText(c.value), c.text) << c.value;
  }
}

TEST(UpperCase, OnlyLowerCaseLettersChange) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The backquote and the brace are the neighbours of a and z in ASCII, so they catch a range that
  // is off by one. Texts with a zero byte are given a length, because a plain literal would end
  // there.
  for (const Case& c :
       {Case{"c", "C"}, Case{"page2.dat", "PAGE2.DAT"}, Case{"", ""}, Case{"`az{", "`AZ{"},
        Case{"\xe4\xe9\xff", "\xe4\xe9\xff"}, Case{std::string(1, '\0'), std::string(1, '\0')},
        Case{std::string("\0;", 2), std::string("\0;", 2)},
        // Every byte follows the rule, a scan code too (Alt-F10).
        Case{std::string("\0q", 2), std::string("\0Q", 2)}}) {
    EXPECT_EQ(runtime::UpperCase(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Printing, LineEndsAreCrLf) {
  EXPECT_EQ(Printed([](runtime::Console& console) {
              console.PrintLine("one");
              console.PrintLine("");
              console.PrintText("two");
              // A number is printed with its sign position and a blank after it, so 0 comes out as
              // " 0 " and shares the row with "two".
              console.PrintIntegerLine(0);
            }),
            "one\r\n\r\ntwo 0 \r\n");
}

TEST(Printing, TextAndNumberShareARowWhenTheyFit) {
  // 22 characters, then " 12 ": 26 columns of one row.
  EXPECT_EQ(Printed([](runtime::Console& console) {
              console.PrintText("Number of pages found:");
              console.PrintIntegerLine(12);
            }),
            "Number of pages found: 12 \r\n");
}

TEST(Printing, AnItemThatDoesNotFitStartsANewRow) {
  const std::string seventy(70, 'a');
  const std::string ten(10, 'b');
  const std::string eleven(11, 'c');
  const std::string hundred(100, 'd');
  const std::string eighty(80, 'e');
  // Each case runs on a new program through Printed, so no column carries over from one to the
  // next.
  struct Case {
    const char* name;
    std::function<void(runtime::Console&)> steps;
    std::string printed;
  };
  for (const Case& c : {
           Case{"exactly the room left",
                [&](runtime::Console& console) {
                  // 70 + 10 = 80 fills the row exactly, which still counts as fitting.
                  console.PrintText(seventy);
                  console.PrintText(ten);
                },
                seventy + ten},
           Case{"one more than the room left",
                [&](runtime::Console& console) {
                  // 70 + 11 = 81 is one too many; the line end goes before the item and the item
                  // itself is not split.
                  console.PrintText(seventy);
                  console.PrintText(eleven);
                },
                seventy + "\r\n" + eleven},
           Case{"a number item counts its blank",
                [&](runtime::Console& console) {
                  console.PrintText(seventy + "xxxxxxx");  // 77 columns, 3 left
                  console.PrintIntegerLine(12);            // " 12 " needs 4
                },
                seventy + "xxxxxxx\r\n 12 \r\n"},
           Case{"a long text in column 1 continues on the next row",
                [&](runtime::Console& console) {
                  // In column 1 no line end is put before an item, however long. Nor is one
                  // written where the text passes column 80: 100 characters leave 20 on the next
                  // row.
                  console.PrintText(hundred);  // ends in column 21 of the next row
                  console.PrintText(seventy);  // 60 left
                },
                hundred + "\r\n" + seventy},
           Case{"a full row leaves the cursor in column 1",
                [&](runtime::Console& console) {
                  // If the full row left the cursor past column 80, a line end would appear before
                  // the second text.
                  console.PrintText(eighty);
                  console.PrintText(hundred);
                },
                eighty + hundred},
           Case{"a line end puts the cursor in column 1",
                [&](runtime::Console& console) {
                  // The second 70 fits only because the line end reset the column; otherwise
                  // another line end would come before it.
                  console.PrintLine(seventy);
                  console.PrintText(seventy);
                },
                seventy + "\r\n" + seventy},
           Case{"clearing puts the cursor in column 1 and writes nothing",
                [&](runtime::Console& console) {
                  // The two texts would need 140 columns, so their printing without a line end
                  // shows that the column was reset.
                  console.PrintText(seventy);
                  console.ClearScreen();
                  console.PrintText(seventy);
                },
                seventy + seventy},
           Case{"the report's characters move the cursor too",
                [&](runtime::Console& console) {
                  // Report text counts towards the column, so 70 + 11 wraps. The report's line end
                  // resets it, and the last 70 fit again.
                  console.WriteReportText(seventy);
                  console.PrintText(eleven);
                  console.WriteReportLineEnd();
                  console.PrintText(seventy);
                },
                seventy + "\r\n" + eleven + "\r\n" + seventy},
       }) {
    EXPECT_EQ(Printed(c.steps), c.printed) << c.name;
  }
}

// The redirect of a selected file channel takes the items instead of the
// screen; its line ends the output statement and clears the redirect.
class RecordingChannel final : public runtime::OutputRedirect {
 public:
  // Keeps a reference to the console in order to deselect itself later, so the console must
  // outlive the channel.
  explicit RecordingChannel(runtime::Console& console) : console_(console) {}
  void PrintText(std::string_view text, const runtime::CallSite&) override { items += text; }
  void PrintLine(std::string_view text, const runtime::CallSite&) override {
    items += std::string(text) + "|";
    // Deselects the channel from inside the console's own print call, so the next item goes to the
    // screen.
    console_.SetOutputRedirect(nullptr);
  }
  std::string items;

 private:
  runtime::Console& console_;
};

TEST(Printing, ASelectedChannelTakesTheItems) {
  std::string channel;
  EXPECT_EQ(Printed([&](runtime::Console& console) {
              // The recorder lives only inside this lambda. The line end of "c" removes it from
              // the console before it is destroyed, and its text is copied out for the check
              // below.
              RecordingChannel recorder(console);
              console.SetOutputRedirect(&recorder);
              console.PrintText("a");
              console.PrintText("b");
              console.PrintLine("c");
              console.PrintLine("screen");
              channel = recorder.items;
            }),
            "screen\r\n");
  // The bar marks the one line end: a, b and c arrived in order, and "screen" did not reach the
  // channel.
  EXPECT_EQ(channel, "abc|");
}

TEST(PollKey, RedirectedInputGivesOneByteAPollThenNothing) {
  RedirectedHandle in(STDIN_FILENO, std::string("c\0\x1b", 3));
  runtime::Console console;
  EXPECT_EQ(console.PollKey(), "c");
  EXPECT_EQ(console.PollKey(), std::string(1, '\0'));
  EXPECT_EQ(console.PollKey(), "\x1b");
  // No byte left: the caller ends the program.
  EXPECT_EQ(console.PollKey(), std::nullopt);
}

}  // namespace
