// Short pages through the whole program: repaired, sorted and rewritten; and
// a failure inside the repair leaves every file as it was.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/menu_pages.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;

using testsupport::BlankEntries;
using testsupport::NumberedEntries;

testsupport::ProgramRun RunSorter(const testsupport::TempDir& dir,
                                  std::vector<std::string> arguments = {}) {
  return testsupport::RunProgram(PAGESORT_BINARY,
                                 {.directory = dir.path(), .input = "c", .arguments = arguments});
}

TEST(RepairEndToEnd, ShortPagesAreRepairedSortedAndRewritten) {
  const std::string alpha = "\"Alpha\"\r\n" + NumberedEntries("a", 20);
  struct Case {
    const char* what;
    std::string shortPage;
    std::string repaired;
  };
  const Case cases[] = {
      {"fewer than 21 lines", "\"Zeta\"\r\n" + NumberedEntries("z", 2),
       "\"Zeta\"\r\n" + NumberedEntries("z", 2) + BlankEntries(18)},
      {"20 lines and the end-of-data mark", "\"Zeta\"\r\n" + NumberedEntries("z", 19) + "\x1A",
       "\"Zeta\"\r\n" + NumberedEntries("z", 19) + BlankEntries(1)},
      {"a title alone, unquoted", "Zeta\r\n", "\"Zeta\"\r\n" + BlankEntries(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    dir.Write("PAGE1.DAT", c.shortPage);
    dir.Write("PAGE2.DAT", alpha);
    testsupport::ProgramRun run = RunSorter(dir);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(dir.Snapshot(), (Files{{"PAGE1.DAT", alpha}, {"PAGE2.DAT", c.repaired}}));
  }
}

// The counted file requests of a clean run, as the driver logs them.
std::vector<std::string> CallLog(const testsupport::TempDir& work, const Files& files) {
  testsupport::TempDir dir;
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
  std::string log = (work / "calls.log").string();
  testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY,
                          {.directory = dir.path(), .input = "c", .arguments = {"--log=" + log}});
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFileBytes(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RepairEndToEnd, FailureDuringRepairLeavesEveryFileAsItWas) {
  const Files before = {{"PAGE1.DAT", "\"Zeta\"\r\n" + NumberedEntries("z", 12)},
                        {"PAGE2.DAT", "\"Alpha\"\r\n" + NumberedEntries("a", 20)},
                        {"PAGE2.PAS", "secret\r\n"}};
  testsupport::TempDir work;
  std::vector<std::string> log = CallLog(work, before);
  // The load's requests on the short page, its repair among them, run from
  // its first opening to the journal's creation.
  size_t first = 0, last = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (first == 0 && log[i].find(" open name=PAGE1.DAT ") != std::string::npos) first = i + 1;
    if (first != 0 && last == 0 && log[i].find(" create name=PAGESORT.JNL ") != std::string::npos) {
      last = i + 1;
    }
  }
  ASSERT_GT(first, 0u) << "the short page is not read";
  ASSERT_GT(last, first);

  for (const char* fault : {"--errno=EIO", "--errno=ENOSPC", "--short-write=3"}) {
    for (size_t k = first; k <= last; ++k) {
      SCOPED_TRACE(std::string(fault) + " at " + log[k - 1]);
      testsupport::TempDir dir;
      for (const auto& [name, bytes] : before) dir.Write(name, bytes);
      testsupport::ProgramRun run = testsupport::RunProgram(
          PAGESORT_UNDER_TEST_BINARY, {.directory = dir.path(),
                                       .input = "c",
                                       .arguments = {"--fail-call=" + std::to_string(k), fault}});
      if (run.exitStatus == 0) {
        // A fault that the run does not depend on (a short write hits
        // writes only): the run went through.
        EXPECT_EQ(dir.Snapshot().size(), 3u) << run.output;
        continue;
      }
      EXPECT_EQ(dir.Snapshot(), before) << run.output;
    }
  }
}

}  // namespace

namespace {

TEST(RepairEndToEnd, PagesThatStayShortEndWith62AndAreNotChanged) {
  const std::string alpha = "\"Alpha\"\r\n" + NumberedEntries("a", 20);
  // Twenty entries in twenty lines: one line holds two records, so the
  // repair has nothing to add, and the load finds no 21st line.
  std::string twoOnOneLine = NumberedEntries("z", 2);
  twoOnOneLine.replace(twoOnOneLine.find("\r\n"), 2, ",");
  struct Case {
    const char* what;
    std::string shortPage;
  };
  const Case cases[] = {
      {"a record cut short by the end of the file", "\"Zeta\"\r\n\"z1\",\"C:\",\"\""},
      {"twenty entries in twenty lines", "\"Zeta\"\r\n" + twoOnOneLine + NumberedEntries("y", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    dir.Write("PAGE1.DAT", alpha);
    dir.Write("PAGE2.DAT", c.shortPage);
    testsupport::ProgramRun run = RunSorter(dir);
    EXPECT_EQ(run.exitStatus, 62) << run.output;
    EXPECT_NE(run.output.find("Input past end of file"), std::string::npos) << run.output;
    EXPECT_EQ(dir.Snapshot(), (Files{{"PAGE1.DAT", alpha}, {"PAGE2.DAT", c.shortPage}}));
  }
}

}  // namespace
