#include "sortrun/title_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sortrun/page_table.h"

namespace sortrun {
namespace {

// A table of pages with the given titles; each page's other lines and its
// password name its old position, so that moves can be followed.
PageTable TableOf(const std::vector<std::string>& titles) {
  PageTable table;
  table.pageCount = static_cast<int>(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    table.lines[i][0] = titles[i];
    for (int line = 1; line < kLinesPerPage; ++line) {
      table.lines[i][line] = "page " + std::to_string(i + 1) + " line " + std::to_string(line + 1);
    }
    table.password[i] = "password of page " + std::to_string(i + 1);
  }
  return table;
}

// The old positions, in their new order; fails when a position's lines and
// password no longer belong to one page.
std::vector<int> OldPositions(const PageTable& table) {
  std::vector<int> order;
  for (int p = 0; p < table.pageCount; ++p) {
    // With the prefix cut off, "password of page 12" leaves "12". The text is kept beside the
    // number because the line checks below compare against it.
    std::string tail = table.password[p].substr(std::string("password of page ").size());
    int old = std::stoi(tail);
    for (int line = 1; line < kLinesPerPage; ++line) {
      EXPECT_EQ(table.lines[p][line], "page " + tail + " line " + std::to_string(line + 1));
    }
    order.push_back(old);
  }
  return order;
}

TEST(TitleSortTest, OrdersByUnsignedBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;
    std::vector<int> order;  // old positions after the sort
  };
  // Positions count from 1. In the byte case "~", 0x7F, 0x80 and 0xFF stood at 3, 4, 2 and 1; a
  // signed comparison would put the last two first.
  const std::vector<Case> cases = {
      {"upper case before lower case", {"\"apple\"", "\"Zoo\""}, {2, 1}},
      {"closing quote after a blank", {"\"Games\"", "\"Games 2\""}, {2, 1}},
      {"empty title first", {"\"A\"", "", " "}, {2, 3, 1}},
      {"prefix first", {"abcd", "abc"}, {2, 1}},
      {"bytes from 128 last", {"\xFF", "\x80", "~", "\x7F"}, {3, 4, 2, 1}},
      {"blanks and quotes count", {"\"B\"", " \"C\"", "B"}, {2, 1, 3}},
      {"identical titles keep their order",
       {"\"Same\"", "\"Other\"", "\"Same\"", "\"Same\""},
       {2, 1, 3, 4}},
      {"already sorted", {"a", "b", "c", "d"}, {1, 2, 3, 4}},
      {"reversed", {"e", "d", "c", "b", "a"}, {5, 4, 3, 2, 1}},
      {"one page", {"only"}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageTable table = TableOf(c.titles);
    SortPagesByTitle(table);
    EXPECT_EQ(OldPositions(table), c.order);
  }
}

TEST(TitleSortTest, FortyPagesComeOutOrderedAndStable) {
  std::vector<std::string> titles;
  // The letters run a, c, e, b, d and then repeat, so the table is out of order and full of equal
  // titles.
  for (int i = 0; i < kMaxPages; ++i)
    titles.push_back(std::string(1, static_cast<char>('a' + (i * 7) % 5)));
  PageTable table = TableOf(titles);
  SortPagesByTitle(table);
  std::vector<int> order = OldPositions(table);
  for (int p = 1; p < kMaxPages; ++p) {
    ASSERT_LE(table.lines[p - 1][0], table.lines[p][0]);
    // Sorted titles alone can't show stability; among equal ones the old positions must still
    // rise.
    if (table.lines[p - 1][0] == table.lines[p][0]) {
      EXPECT_LT(order[p - 1], order[p]);
    }
  }
}

TEST(TitleSortTest, PositionsAboveTheCountAreLeftAlone) {
  PageTable table = TableOf({"b", "a", "0"});
  // The third page is filled in but now lies past the count. Its title "0" sorts before both
  // others, so a sort that ignored the count would bring it to the front.
  table.pageCount = 2;
  SortPagesByTitle(table);
  EXPECT_EQ(table.lines[0][0], "a");
  EXPECT_EQ(table.lines[1][0], "b");
  EXPECT_EQ(table.lines[2][0], "0");
}

// Page and password backups both end in .BAK, so only the stem keeps them apart.
TEST(PageNamesTest, NamesCarryTheNumberWithoutBlanks) {
  EXPECT_EQ(PageNumberText(1), "1");
  EXPECT_EQ(PageNumberText(40), "40");
  EXPECT_EQ(PageDataName(7), "PAGE7.DAT");
  EXPECT_EQ(PagePasswordName(7), "PAGE7.PAS");
  EXPECT_EQ(PageBackupName(40), "PAGE40.BAK");
  EXPECT_EQ(PasswordBackupName(40), "PPASS40.BAK");
}

}  // namespace
}  // namespace sortrun
