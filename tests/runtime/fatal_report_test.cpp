// The fatal error report, the exit statuses and the catalogue, checked on the
// real program ending (fatal_probe starts up like pagesort and raises the
// code it is given).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime/fatal_error.h"
#include "runtime/message_catalogue.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ProgramRun;

ProgramRun Probe(const std::string& code, std::optional<std::string> input = std::nullopt) {
  testsupport::TempDir dir;
  return testsupport::RunProgram(FATAL_PROBE_BINARY,
                                 {.directory = dir.path(), .input = input, .arguments = {code}});
}

// Both standard handles are redirected here, so no report waits for a key.
TEST(FatalReport, FirstLayoutByteForByte) {
  struct Case {
    const char* code;
    const char* text;
    int status;
  };
  for (const Case& c :
       {Case{"53", "File not found", 53}, Case{"99", "Unprintable error", 99},
        Case{"62", "Input past end of file", 62}, Case{"0x9000", "String space corrupt", 1},
        Case{"0x1234", "Unprintable error", 1}}) {
    SCOPED_TRACE(c.code);
    ProgramRun run = Probe(c.code);
    std::regex layout(std::string("\r\n") + c.text +
                      " in module MIRADUNE at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    EXPECT_TRUE(std::regex_match(run.output, layout)) << run.output;
    EXPECT_EQ(run.exitStatus, c.status);
  }
}

TEST(FatalReport, LocationIdentifiesTheCallingPoint) {
  // The same call site gives the same address in every run.
  EXPECT_EQ(Probe("53").output.substr(0, 60), Probe("53").output.substr(0, 60));
  runtime::ReportAddress here = runtime::AddressOf(runtime::CallSite::current());
  runtime::ReportAddress there = runtime::AddressOf(runtime::CallSite::current());
  EXPECT_EQ(here.segment, there.segment);
  EXPECT_EQ(here.offset + 1, there.offset);
}

TEST(FatalReport, StartUpFailuresShowNoLocation) {
  EXPECT_EQ(Probe("0x9800").output, "\r\nRequires DOS 2.10 or later\r\n");
  EXPECT_EQ(Probe("0x9800").exitStatus, 1);
  EXPECT_EQ(Probe("0x9804").output, "\r\nFar heap corrupt\r\n");
}

TEST(FatalReport, SecondLayoutEndsWith255) {
  ProgramRun run = Probe("0x9A02");
  EXPECT_EQ(run.output, "\r\nrun-time error R6002\r\n- floating point not loaded\r\n");
  EXPECT_EQ(run.exitStatus, 255);
}

TEST(FatalReport, NoPromptWhenOnlyStandardInputIsRedirected) {
  // Standard output is a pipe here as well; with standard input given bytes,
  // the report must still end at once without reading them.
  ProgramRun run = Probe("53", std::string("xyz"));
  EXPECT_EQ(run.output.find("Hit any key"), std::string::npos);
  EXPECT_EQ(run.exitStatus, 53);
}

TEST(ExitStatus, FollowsTheCodeOfTheEnding) {
  struct Case {
    uint16_t code;
    int status;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{53, 53}, Case{255, 255}, Case{0x9007, 1},
                        Case{0x9800, 1}, Case{0x10FF, 1}, Case{0x9A02, 255}}) {
    EXPECT_EQ(runtime::ExitStatusFor(c.code), c.status) << std::hex << c.code;
  }
}

TEST(DeviceConditions, GiveTheirErrorNumbers) {
  struct Case {
    uint16_t device;
    bool disk;
    uint16_t extended;
    uint16_t error;
  };
  for (const Case& c :
       {Case{0, true, 0, 70}, Case{1, true, 0, 68}, Case{2, true, 0, 71}, Case{2, false, 0, 24},
        Case{7, true, 0, 72}, Case{7, false, 0, 57}, Case{9, false, 0, 27}, Case{10, true, 0, 25},
        Case{12, true, 0, 57}, Case{3, true, 0, 57}, Case{0x20, true, 0, 57},
        Case{12, true, 0x20, 70}, Case{12, true, 0x21, 70}, Case{0x0102, true, 0, 71}}) {
    EXPECT_EQ(runtime::DeviceConditionError(c.device, c.disk, c.extended), c.error)
        << c.device << " " << c.disk << " " << c.extended;
  }
}

TEST(MessageCatalogue, HoldsEveryTextUnderItsKey) {
  struct Case {
    uint16_t key;
    const char* text;
  };
  for (const Case& c : {Case{0x1005, "Illegal function call"},
                        Case{0x1006, "Overflow"},
                        Case{0x1007, "Out of memory"},
                        Case{0x1009, "Subscript out of range"},
                        Case{0x100B, "Division by zero"},
                        Case{0x100D, "Type mismatch"},
                        Case{0x100E, "Out of string space"},
                        Case{0x1010, "String formula too complex"},
                        Case{0x1018, "Device timeout"},
                        Case{0x1019, "Device fault"},
                        Case{0x101B, "Out of paper"},
                        Case{0x1034, "Bad file name or number"},
                        Case{0x1035, "File not found"},
                        Case{0x1036, "Bad file mode"},
                        Case{0x1037, "File already open"},
                        Case{0x1039, "Device I/O error"},
                        Case{0x103D, "Disk full"},
                        Case{0x103E, "Input past end of file"},
                        Case{0x1040, "Bad file name"},
                        Case{0x1043, "Too many files"},
                        Case{0x1044, "Device unavailable"},
                        Case{0x1046, "Permission denied"},
                        Case{0x1047, "Disk not ready"},
                        Case{0x1048, "Disk-media error"},
                        Case{0x1049, "Advanced feature unavailable"},
                        Case{0x104B, "Path/File access error"},
                        Case{0x104C, "Path not found"},
                        Case{0x10FF, "Unprintable error"},
                        Case{0x8007, "Hit any key to return to system"},
                        Case{0x8008, " in "},
                        Case{0x800B, "module "},
                        Case{0x800C, " at address "},
                        Case{0x9000, "String space corrupt"},
                        Case{0x9007, "Out of stack space"},
                        Case{0x9800, "Requires DOS 2.10 or later"},
                        Case{0x9801, "Error during run-time initialization"},
                        Case{0x9802, "Out of memory"},
                        Case{0x9803, "DOS memory-arena error"},
                        Case{0x9804, "Far heap corrupt"},
                        Case{0x9A02, "R6002\r\n- floating point not loaded\r\n"},
                        Case{0x9AFF, "\r\nrun-time error "}}) {
    EXPECT_EQ(runtime::CatalogueText(c.key).value_or("<none>"), c.text) << std::hex << c.key;
  }
  EXPECT_EQ(runtime::ReportText(7), "Out of memory");
  EXPECT_EQ(runtime::ReportText(0x9802), "Out of memory");
  EXPECT_EQ(runtime::ReportText(58), "Unprintable error");
}

}  // namespace

namespace {

// With both standard handles on the terminal, the report waits for one key
// and the terminal settings come back as they were.
TEST(FatalReport, PromptWaitsForAKeyOnTheTerminal) {
  testsupport::TempDir dir;
  testsupport::PtyOptions options;
  options.directory = dir.path();
  options.arguments = {"53"};
  testsupport::PtySession session(FATAL_PROBE_BINARY, options);
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen();
  EXPECT_NE(session.Screen().find("File not found in module MIRADUNE at address "),
            std::string::npos)
      << session.Screen();
  session.Pump(std::chrono::milliseconds(400));
  EXPECT_TRUE(session.Running()) << "the prompt must wait for a key";
  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitStatus(), 53);
  EXPECT_TRUE(testsupport::SameTerminalSettings(session.SettingsBefore(), session.Settings()));
}

TEST(FatalReport, NoPromptOnTheTerminalForStartUpFailures) {
  testsupport::TempDir dir;
  testsupport::PtyOptions options;
  options.directory = dir.path();
  options.arguments = {"0x9800"};
  testsupport::PtySession session(FATAL_PROBE_BINARY, options);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Screen().find("Hit any key"), std::string::npos);
  EXPECT_EQ(session.ExitStatus(), 1);
}

}  // namespace
