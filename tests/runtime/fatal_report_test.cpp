// The fatal error report, the exit statuses and the catalogue, checked on the
// real program ending (fatal_probe starts up like pagesort and raises the
// code it is given).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "runtime/error_numbers.h"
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
    uint8_t device;
    bool disk;
    uint16_t error;
  };
  for (const Case& c :
       {Case{0, true, 70}, Case{1, true, 68}, Case{2, true, 71}, Case{2, false, 24},
        Case{7, true, 72}, Case{7, false, 57}, Case{9, false, 27}, Case{10, true, 25},
        Case{12, true, 57}, Case{3, true, 57}, Case{0x20, true, 57}}) {
    EXPECT_EQ(runtime::DeviceConditionError(c.device, c.disk), c.error)
        << int{c.device} << " " << c.disk;
  }
}

// A few texts of each group under their keys, and the rules of the lookups.
TEST(MessageCatalogue, LooksTextsUpByKey) {
  struct Case {
    uint16_t key;
    const char* text;  // nullptr: no entry
  };
  for (const Case& c :
       {Case{0x1005, "Illegal function call"}, Case{0x1035, "File not found"},
        Case{0x104C, "Path not found"}, Case{0x10FF, "Unprintable error"},
        Case{0x8007, "Hit any key to return to system"}, Case{0x800C, " at address "},
        Case{0x9007, "Out of stack space"}, Case{0x9802, "Out of memory"},
        Case{0x9A02, "R6002\r\n- floating point not loaded\r\n"},
        Case{0x9AFF, "\r\nrun-time error "},
        // Keys without an entry, among them a bare error number.
        Case{0x1004, nullptr}, Case{0x0035, nullptr}, Case{0x104D, nullptr}, Case{0x8000, nullptr},
        Case{0x9805, nullptr}, Case{0xFFFF, nullptr}}) {
    const std::optional<std::string_view> text = runtime::CatalogueText(c.key);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << std::hex << c.key;
    } else {
      EXPECT_EQ(text.value_or("<none>"), c.text) << std::hex << c.key;
    }
  }
  // Every error the program raises has a text of its own, so that no report
  // of the run reads "Unprintable error". (58 and 74 are numbers of the
  // quiet routines only, never raised.)
  for (uint16_t code : {runtime::kOverflow,
                        runtime::kOutOfMemory,
                        runtime::kTypeMismatch,
                        runtime::kOutOfStringSpace,
                        runtime::kDeviceTimeout,
                        runtime::kDeviceFault,
                        runtime::kOutOfPaper,
                        runtime::kBadFileNameOrNumber,
                        runtime::kFileNotFound,
                        runtime::kBadFileMode,
                        runtime::kFileAlreadyOpen,
                        runtime::kDeviceIoError,
                        runtime::kDiskFull,
                        runtime::kInputPastEndOfFile,
                        runtime::kBadFileName,
                        runtime::kTooManyFiles,
                        runtime::kDeviceUnavailable,
                        runtime::kPermissionDenied,
                        runtime::kDiskNotReady,
                        runtime::kDiskMediaError,
                        runtime::kAdvancedFeatureUnavailable,
                        runtime::kPathFileAccessError,
                        runtime::kPathNotFound,
                        runtime::kStringSpaceCorrupt,
                        runtime::kOutOfStackSpace,
                        runtime::kRequiresDos210,
                        runtime::kRuntimeInitError,
                        runtime::kStartupOutOfMemory,
                        runtime::kMemoryArenaError,
                        runtime::kFarHeapCorrupt,
                        runtime::kFloatingPointNotLoaded}) {
    EXPECT_NE(runtime::ReportText(code), "Unprintable error") << std::hex << code;
  }

  // A report looks a code of group 0 up in group 10h, any other code as it
  // is, and shows "Unprintable error" for a code without an entry.
  struct Report {
    uint16_t code;
    const char* text;
  };
  for (const Report& r : {Report{53, "File not found"}, Report{7, "Out of memory"},
                          Report{0x9802, "Out of memory"}, Report{0x9007, "Out of stack space"},
                          Report{58, "Unprintable error"}, Report{0, "Unprintable error"},
                          Report{0x1035, "File not found"}, Report{0x9805, "Unprintable error"}}) {
    EXPECT_EQ(runtime::ReportText(r.code), r.text) << std::hex << r.code;
  }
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
