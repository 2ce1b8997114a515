// The page repair and the short-page test on page files: the completed page
// is made in memory, and the file keeps its bytes.
#include "sortrun/page_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/ending_for_tests.h"
#include "support/memory_disk.h"
#include "support/memory_platform.h"
#include "support/menu_pages.h"
#include "support/run_objects.h"

namespace {

using namespace std::string_literals;

using testsupport::BlankEntries;

// Complete entries as the repair writes them, so they come out unchanged.
std::string Entry(int i) {
  const std::string n = std::to_string(i);
  return testsupport::EntryLine("Item " + n, "D:", "\\DIR" + n, "RUN.BAT", "P", n + ".5", "pw" + n);
}

class PageRepairTest : public ::testing::Test {
 protected:
  // Gives the file `name` the bytes `bytes`, as another program would.
  void Write(std::string_view name, std::string_view bytes, uint32_t mode = 0644) {
    disk_.PutFile(name, bytes, mode);
  }
  // The bytes of the file `name`; fails the test when it is missing.
  std::string Read(std::string_view name) { return testsupport::FileBytes(disk_, name); }

  // Repairs PAGE1.BAK holding `bytes`; answers the page as the load then
  // reads it: the completed page, or the file when nothing was completed.
  // The file keeps its bytes either way.
  std::string Repair(std::string_view bytes) {
    Write("PAGE1.BAK", bytes);
    std::optional<std::string> completed = sortrun::RepairPageFile(r_.run, "PAGE1.BAK");
    EXPECT_EQ(Read("PAGE1.BAK"), bytes);
    return completed.value_or(std::string(bytes));
  }

  // Runs the repair into an ending; answers its code.
  uint16_t RepairEnding() {
    try {
      sortrun::RepairPageFile(r_.run, "PAGE1.BAK");
      ADD_FAILURE() << "no ending";
    } catch (const runtime::ProgramEnded& ended) {
      return ended.code;
    }
    return 0;
  }

  std::map<std::string, std::string> Files() { return testsupport::Snapshot(disk_); }

  platform::MemoryPlatform disk_;
  testsupport::TrappedRun r_{disk_};
};

TEST_F(PageRepairTest, CompletesShortPages) {
  std::string fiveEntries;
  for (int i = 1; i <= 5; ++i) fiveEntries += Entry(i);
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"five complete entries keep their content", "\"Main\"\r\n" + fiveEntries,
       "\"Main\"\r\n" + fiveEntries + BlankEntries(15)},
      {"an empty field 5 brings the defaults, fields 1, 3 and 4 stay",
       "\"Main\"\r\n\"Name\",\"D:\",\"dir\",\"cmd\",\"\",7,\"secret\"\r\n",
       "\"Main\"\r\n\"Name\",\"C:\",\"dir\",\"cmd\",\"B\",0,\"nopass\"\r\n" + BlankEntries(19)},
      {"unquoted fields come out quoted", "My Menu\r\n  Games , E:,\\G,  go.bat ,X,3,p\r\n",
       "\"My Menu\"\r\n\"Games\",\"E:\",\"\\G\",\"go.bat\",\"X\",3,\"p\"\r\n" + BlankEntries(19)},
      {"a title alone", "\"Only a title\"\r\n", "\"Only a title\"\r\n" + BlankEntries(20)},
      {"a title without line end", "\"T\"", "\"T\"\r\n" + BlankEntries(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Repair(c.before), c.after);
    EXPECT_EQ(Files().size(), 1u) << "a file was left";
  }
}

TEST_F(PageRepairTest, TwentyEntriesLeaveTheFileAsItWas) {
  // Fewer than 21 lines, but one line holds two records; entry 3 has an
  // empty field 5, which must not be written.
  std::string page = "\"T\"\r\n";
  page += Entry(1) + Entry(2).substr(0, Entry(2).size() - 2) + ",";
  page += "\"x\",\"y\",\"z\",\"w\",\"\",9,\"q\"\r\n";
  for (int i = 4; i <= 20; ++i) page += Entry(i);
  // Bytes after the twentieth entry, even another record, are not looked at.
  for (const std::string& tail :
       {""s, "\"more\",\"a\",\"b\",\"c\",\"d\",1,\"e\"\r\n"s, "\x1A junk"s}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Repair(page + tail), page + tail);
    EXPECT_EQ(testsupport::Snapshot(disk_).size(), 1u);
  }
}

TEST_F(PageRepairTest, ReadFailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"record cut short by the end of the file", "\"T\"\r\n\"a\",\"b\"", 62},
      {"trailing empty line is a record without fields", "\"T\"\r\n" + Entry(1) + "\r\n", 62},
      {"empty file", "", 62},
      {"number too large", "\"T\"\r\n\"a\",\"b\",\"c\",\"d\",\"e\",1E999,\"f\"\r\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("PAGE1.BAK", c.bytes);
    EXPECT_EQ(RepairEnding(), c.code);
    EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"PAGE1.BAK", c.bytes}}));
  }
}

TEST_F(PageRepairTest, ShortPages) {
  std::string lines21;
  for (int i = 0; i < 21; ++i) lines21 += "\"line\"\r\n";
  const std::string lines20 = lines21.substr(0, 20 * 8);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t count;
    bool isShort;
  };
  const Case cases[] = {
      {"count below 21", lines21, 20, true},
      {"failed count", lines21, -1, true},
      {"count of 65541 is 5 in 16 bits", lines21, 65541, true},
      {"21 lines", lines21, 21, false},
      {"21 lines and more", lines21 + lines21, 42, false},
      {"20 lines and the end-of-data mark", lines20 + "\x1A", 21, true},
      {"20 lines and an empty line", lines20 + "\r\n", 21, false},
      {"21st line without line end", lines20 + "x", 21, false},
      {"LF-only lines read as one", std::string(30, 'a') + std::string(21, '\n'), 21, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("PAGE1.BAK", c.bytes);
    EXPECT_EQ(sortrun::PageIsShort(r_.run, "PAGE1.BAK", c.count), c.isShort);
    EXPECT_EQ(Read("PAGE1.BAK"), c.bytes);
  }
}

}  // namespace
