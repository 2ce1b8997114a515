// The fault-injecting test driver end to end: its flags reach the injector,
// and it writes the call log and the call count at exit.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ProgramOptions;
using testsupport::ProgramRun;
using testsupport::RunProgram;
using testsupport::TempDir;

TEST(UnderTestDriverTest, WritesTheLogAndTheCallCountAtExit) {
  TempDir work;
  work.Write("PAGE1.DAT", "\"A page\"\r\n");  // so that the run opens files
  TempDir reports;
  ProgramOptions options;
  options.directory = work.path();
  options.input = "c";
  options.arguments = {"--fail-nth-of=open:2", "--errno=EACCES",
                       "--log=" + (reports / "calls.log").string(),
                       "--count-calls=" + (reports / "count").string()};
  ProgramRun run = RunProgram(PAGESORT_UNDER_TEST_BINARY, options);
  ASSERT_NE(run.exitStatus, 2) << run.errors;
  std::string log = reports.Read("calls.log");
  std::string count = reports.Read("count");
  ASSERT_FALSE(count.empty());
  EXPECT_EQ(count.back(), '\n');
  int calls = std::stoi(count);
  EXPECT_GE(calls, 2);
  // One line per counted call; the second open was hit.
  int lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, calls);
  size_t first = log.find(" open ");
  ASSERT_NE(first, std::string::npos) << log;
  size_t second = log.find(" open ", first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  const std::string hit = "cause=accessdenied injected";
  EXPECT_EQ(log.find("injected"), log.find(hit, second) + hit.find("injected")) << log;
}

TEST(UnderTestDriverTest, RefusesFlagsItDoesNotKnow) {
  TempDir work;
  // The verbs are the seam's; the old call kinds and the device fault are
  // gone.
  for (const char* argument :
       {"--bogus=1", "--fail-kind=writes", "--fail-kind=findfirst", "--fail-nth-of=delete:1",
        "--fail-nth-of=open", "--fail-nth-of=open:0", "--fail-call=0", "--errno=EWHAT",
        "--device=12", "fail-call=1"}) {
    SCOPED_TRACE(argument);
    ProgramOptions options;
    options.directory = work.path();
    options.input = "c";
    options.arguments = {argument};
    ProgramRun run = RunProgram(PAGESORT_UNDER_TEST_BINARY, options);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find("pagesort_under_test:"), std::string::npos);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
