// Files that the run did not move are never written over or removed: a page
// whose look answered "no such file" although it is there, and a password
// file without a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// The positions (1 for the first) among the looks at an entry of a run of
// the six pages, made with `arguments`, whose name is `name`.
std::vector<int> LooksAt(const std::string& name, std::vector<std::string> arguments) {
  TempDir dir;
  TempDir scratch;
  WriteSixPages(dir);
  arguments.push_back("--log=" + (scratch / "log").string());
  testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", arguments});
  std::vector<int> positions;
  int looks = 0;
  for (const Call& call : ReadLog((scratch / "log").string())) {
    if (call.kind != "status") continue;
    ++looks;
    if (call.name == name) positions.push_back(looks);
  }
  return positions;
}

std::string FailLook(int n) {
  return "--fail-nth-of=status:" + std::to_string(n);
}

TEST(FilesNotMovedTest, UnseenPageInsideTheNewNumberingStopsTheRun) {
  std::vector<int> tests = LooksAt("PAGE2.DAT", {});
  ASSERT_FALSE(tests.empty());
  const std::string missLoad = FailLook(tests.front());

  // The load misses page 2; the rewrite finds PAGE2.DAT there when it comes
  // to create it and stops (a page data file is only ever created as a new
  // file), and every page gets its old names back.
  {
    TempDir dir;
    WriteSixPages(dir);
    DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run = testsupport::RunProgram(
        PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {missLoad, "--errno=ENOENT"}});
    EXPECT_EQ(run.exitStatus, 75);
    EXPECT_NE(run.output.find("Number of pages found: 5 "), std::string::npos);
    EXPECT_TRUE(EndsWithReport(run.output, "Path/File access error")) << run.output;
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  }
}

TEST(FilesNotMovedTest, UnseenPageBeyondTheNewNumberingStaysAsItWas) {
  std::vector<int> tests = LooksAt("PAGE6.DAT", {});
  ASSERT_FALSE(tests.empty());
  TempDir dir;
  WriteSixPages(dir);
  const std::string page6 = dir.Read("PAGE6.DAT");
  testsupport::ProgramRun run = testsupport::RunProgram(
      PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {FailLook(tests.front()), "--errno=ENOENT"}});
  // Five pages sorted; the one the load did not see is not touched.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(dir.Read("PAGE6.DAT"), page6);
  EXPECT_EQ(dir.Read("PAGE1.DAT"), Page("Alpha"));
  EXPECT_EQ(dir.Read("PAGE5.DAT"), Page("Fox"));
}

TEST(FilesNotMovedTest, PasswordFileWithoutPageSurvivesAFailureToReplaceIt) {
  // PAGE1.PAS belongs to no page; the page sorted to number 1 has a password,
  // so the rewrite replaces it. Setting it aside fails: the run stops and the
  // file keeps its name and bytes.
  auto write = [](const TempDir& dir) {
    dir.Write("PAGE1.PAS", "no page\r\n");
    dir.Write("PAGE2.DAT", Page("Beta"));
    dir.Write("PAGE3.DAT", Page("Alpha"));
    dir.Write("PAGE3.PAS", "alpha pw\r\n");
  };
  int renames = 0;
  int target = 0;
  {
    TempDir dir;
    TempDir scratch;
    write(dir);
    std::string log = (scratch / "log").string();
    testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", {"--log=" + log}});
    EXPECT_EQ(dir.Read("PAGE1.PAS"), "alpha pw\r\n");
    for (const Call& call : ReadLog(log)) {
      if (call.kind != "rename") continue;
      ++renames;
      if (call.name == "PAGE1.PAS") target = renames;
    }
    ASSERT_GT(target, 0);
  }
  TempDir dir;
  write(dir);
  DirectoryState before = StateOf(dir);
  testsupport::ProgramRun run = testsupport::RunProgram(
      PAGESORT_UNDER_TEST_BINARY,
      {dir.path(), "c", {"--fail-nth-of=rename:" + std::to_string(target), "--errno=EACCES"}});
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
}

}  // namespace
}  // namespace e2e
