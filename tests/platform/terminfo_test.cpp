// The clear capability read from compiled terminfo entries: both number
// formats, padding notes, absent and cancelled capabilities, and the names
// the lookup refuses. Entries are compiled with tic into a temporary
// database.
#include "platform/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

class TerminfoTest : public ::testing::Test {
 protected:
  // Compiles `source` into the temporary database; false without tic.
  bool Compile(const std::string& source) {
    dir_.Write("entries.src", source);
    std::string command = "tic -x -o '" + (dir_ / "db").string() + "' '" +
                          (dir_ / "entries.src").string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  std::string Database() const { return (dir_ / "db").string(); }

  testsupport::TempDir dir_;
};

TEST_F(TerminfoTest, ReadsTheClearSequenceOfEachKindOfEntry) {
  if (!Compile("tclear|clears,\n\tcr=\\r, clear=\\E[H\\E[2J$<50>,\n"
               "tbig|clears with a number too large for 16 bits,\n"
               "\tcolors#100000, clear=\\E[2J,\n"
               "tnone|cannot clear,\n\tcr=\\r,\n"
               "tcancel|clear cancelled,\n\tclear@, use=tclear,\n")) {
    GTEST_SKIP() << "tic is not installed";
  }
  setenv("TERMINFO", Database().c_str(), 1);
  struct Case {
    const char* term;
    const char* clear;
  } cases[] = {
      {"tclear", "\x1b[H\x1b[2J"},  // the padding note is not part of it
      {"tbig", "\x1b[2J"},          // the format with 32-bit numbers
      {"tnone", ""},
      {"tcancel", ""},
      {"tmissing", ""},        // no such entry
      {"dumb", ""},            // never cleared
      {"", ""},                // no TERM
      {"../db/t/tclear", ""},  // TERM never names a file elsewhere
      {".hidden", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(ClearSequenceFor(c.term), c.clear);
  }
  unsetenv("TERMINFO");
}

TEST_F(TerminfoTest, BytesThatAreNotAnEntryHaveNoClearSequence) {
  for (const std::string& bytes :
       {std::string(), std::string("not an entry at all"),
        std::string("\x1a\x01\xff\x7f\x00\x00\x00\x00\x00\x00\x00\x00", 12)}) {
    EXPECT_EQ(ClearSequenceOfEntry(bytes), "");
  }
}

TEST_F(TerminfoTest, TheSystemsXtermEntryClears) {
  // The entry every Debian system has (ncurses-base).
  unsetenv("TERMINFO");
  EXPECT_EQ(ClearSequenceFor("xterm"), "\x1b[H\x1b[2J");
}

}  // namespace
}  // namespace platform
