// A whole sort run on a real terminal: what the user sees after pressing c.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/pty_session.h"

namespace e2e {
namespace {

// Starts the sorter on a pseudo-terminal, waits for its prompt before sending c, and reads screen,
// cursor and files once it has exited. The password belongs to Alpha, which moves from slot 2 to
// slot 1, so it must travel along.
TEST(TerminalRunTest, ScreenAfterTheAnswerStartsAtTheTop) {
  testsupport::TempDir dir;
  dir.Write("PAGE1.DAT", Page("Zulu"));
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE2.PAS", "pw\r\n");
  testsupport::PtyOptions options;
  options.directory = dir.path();
  testsupport::PtySession session(PAGESORT_BINARY, options);
  ASSERT_TRUE(session.WaitForText("(C)ontinue With Sort")) << session.Screen();
  EXPECT_EQ(session.Row(3), "Page Title/Folder sorting utility for dravelin VEXA/ZOLT");

  session.Send("c");
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitStatus(), 0);
  // Both pages change slots, so both .DAT files are rewritten, but the single password gives one
  // .PAS row, for PAGE1.
  const std::vector<std::string> expected = {
      "",
      "Reading data from: PAGE1.DAT files.",
      "Reading data from: PAGE2.DAT files.",
      "",
      "Number of pages found: 2",
      "",
      "Sorting.    Please Wait !",
      "",
      "Re-Writing PAGE1.PAS file.",
      "Re-Writing PAGE1.DAT file.",
      "Re-Writing PAGE2.DAT file.",
      "",
      "All page data files were successfully sorted.",
  };
  std::vector<std::string> rows = session.Rows();
  // Stops the test here on a short screen, since the loop below would index past its end.
  ASSERT_GE(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
  // Thirteen rows are expected, so the cursor rests at the start of row 14.
  EXPECT_EQ(session.CursorRow(), static_cast<int>(expected.size()) + 1);
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_EQ(dir.Read("PAGE1.DAT"), Page("Alpha"));
  EXPECT_EQ(dir.Read("PAGE1.PAS"), "pw\r\n");
}

}  // namespace
}  // namespace e2e
