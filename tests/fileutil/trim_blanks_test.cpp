// TrimBlanks: which bytes are trimmed, and that the result is a view into
// the argument.
#include <gtest/gtest.h>

#include <string>

#include "fileutil/fileutil.h"

namespace fileutil {
namespace {

using namespace std::string_literals;

TEST(TrimBlanksTest, TrimsBlanksAndZeroBytesAtBothEnds) {
  struct Case {
    std::string argument;
    std::string expected;
  } cases[] = {
      {" 12", "12"},
      {"12 ", "12"},
      {" A B ", "A B"},
      {"", ""},
      {"   ", ""},
      {"\0"
       "7\0 "s,
       "7"},
      {"\t7", "\t7"},
      {"7", "7"},
      {"\0\0"s, ""},
      {" A\0B "s, "A\0B"s},
      {"7\t ", "7\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argument));
    std::string_view result = TrimBlanks(c.argument);
    EXPECT_EQ(result, c.expected);
    if (!result.empty()) {
      // A view into the argument, not a copy.
      EXPECT_GE(result.data(), c.argument.data());
      EXPECT_LE(result.data() + result.size(), c.argument.data() + c.argument.size());
    }
  }
}

}  // namespace
}  // namespace fileutil
