// Start-up's version test, on the real program behind the fault injector,
// which reports the system version it is given.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Each test passes a version through this helper, which runs the program in a fresh one-page
// directory and checks the file count before the caller judges output and exit status.
testsupport::ProgramRun RunWithVersion(const std::string& version) {
  testsupport::TempDir dir;
  dir.Write("PAGE1.DAT", "\"Only page\"\r\n");
  // The "c" answers the continue prompt that accepted versions reach.
  auto run = testsupport::RunProgram(
      PAGESORT_UNDER_TEST_BINARY,
      {.directory = dir.path(), .input = std::string("c"), .arguments = {"--version=" + version}});
  EXPECT_EQ(dir.Snapshot().size(), 1u) << "start-up must not touch the directory";
  return run;
}

TEST(StartUp, RefusesSystemsBefore2_10) {
  // Minor numbers compare as integers: 9 is below 10, so 2.9 is refused, though as a decimal it
  // would exceed 2.10.
  for (const char* version : {"2.0", "2.9"}) {
    SCOPED_TRACE(version);
    auto run = RunWithVersion(version);
    EXPECT_EQ(run.output, "\r\nRequires DOS 2.10 or later\r\n");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

TEST(StartUp, EndsSilentlyBeforeVersion2) {
  auto run = RunWithVersion("1.0");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(StartUp, Version2_10AndLaterRun) {
  // 2.10 is the lowest accepted version, and 3.0 shows that a minor below 10 passes under a higher
  // major.
  for (const char* version : {"2.10", "3.0", "5.0"}) {
    SCOPED_TRACE(version);
    auto run = RunWithVersion(version);
    EXPECT_NE(run.output.find("(C)ontinue With Sort"), std::string::npos) << run.output;
  }
}

}  // namespace
