// The screen and keyboard on a real terminal: the built programs run on a
// pseudo-terminal whose screen libvterm renders.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/confirmation_rows.h"
#include "support/pty_session.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtySession;
using testsupport::SameTerminalSettings;

// Tests wait for this text before they send keys or signals, so input arrives only after the
// program has drawn its screen.
constexpr const char* kPrompt = "(C)ontinue With Sort or <ANY-KEY> Return to DOS.";

// The signals that process `pid` blocks, from /proc.
uint64_t BlockedSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// All five flags must be off; one left on gives false. Without ISIG, Ctrl-C arrives as the byte
// 03, and without ICRNL, Enter stays \r instead of turning into \n.
bool InRawMode(const termios& settings) {
  return !(settings.c_lflag & (ECHO | ICANON | ISIG)) && !(settings.c_iflag & (IXON | ICRNL));
}

testsupport::PtyOptions InDirectory(const std::filesystem::path& directory) {
  testsupport::PtyOptions options;
  options.directory = directory;
  return options;
}

// console_probe in `mode` on a terminal of `columns` columns.
testsupport::PtyOptions Probe(const char* mode, int columns = 80) {
  testsupport::PtyOptions options;
  options.arguments = {mode};
  options.columns = columns;
  return options;
}

// Polls the terminal settings until `wanted` holds for them.
template <typename Predicate>
bool SettingsBecome(PtySession& session, Predicate wanted) {
  // Up to 500 looks with a 10 ms pump after each one that fails, so it gives up after about five
  // seconds.
  for (int i = 0; i < 500; ++i) {
    if (wanted(session.Settings())) return true;
    session.Pump(10ms);
  }
  return false;
}

// Starts pagesort in an empty temporary directory and hands each test a session that already shows
// the prompt. A failed wait in SetUp keeps the test body from running.
class Confirmation : public testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<PtySession>(PAGESORT_BINARY, InDirectory(dir_.path()));
    ASSERT_TRUE(session_->WaitForText(kPrompt)) << session_->Screen();
  }

  // The program has ended by itself with status 0, leaving the terminal as
  // it found it and the directory as it was.
  void ExpectCleanEnd() {
    // A failed ASSERT leaves only this helper; the test that called it goes on with its next
    // statement.
    ASSERT_TRUE(session_->WaitForExit()) << session_->Screen();
    EXPECT_EQ(session_->ExitStatus(), 0);
    EXPECT_EQ(session_->Signal(), 0);
    EXPECT_TRUE(SameTerminalSettings(session_->Settings(), session_->SettingsBefore()));
    // The directory starts without files, so an empty snapshot means that the program left nothing
    // behind.
    EXPECT_TRUE(dir_.Snapshot().empty());
  }

  // Declared before the session so that it is destroyed after it: the program's working directory
  // outlasts the program.
  testsupport::TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(Confirmation, ScreenFromTheTopLeft) {
  // The 22 rows from the top left, then the rows the screen has left.
  std::vector<std::string> given(testsupport::kConfirmationRows.begin(),
                                 testsupport::kConfirmationRows.end());
  // Pads the list with empty strings to the 25 rows of the terminal, so the rows below the text
  // are checked to be blank too.
  given.resize(25);
  std::vector<std::string> rows = session_->Rows();
  ASSERT_EQ(rows.size(), 25u);
  for (size_t row = 0; row < rows.size(); ++row) {
    // The two notice rows are checked only for having some text; every other row must match
    // exactly. The indexes count from 0, the messages from 1.
    if (row == 0 || row == 4) {
      EXPECT_FALSE(rows[row].empty()) << "notice row " << row + 1;
    } else {
      EXPECT_EQ(rows[row], given[row]) << "row " << row + 1;
    }
  }
  // Cursor positions count from 1: after 22 rows of text the cursor stands at the start of row 23.
  EXPECT_EQ(session_->CursorRow(), 23);
  EXPECT_EQ(session_->CursorColumn(), 1);
  EXPECT_TRUE(InRawMode(session_->Settings()));
}

TEST_F(Confirmation, EveryOtherKeyClearsTheScreenAndEnds) {
  // One session per key: the fixture has started the first.
  struct Case {
    const char* name;
    const char* bytes;
  };
  // Ctrl-C belongs here because raw mode makes it a plain key: the end must show status 0 and no
  // signal. The literal for Alt-C is split because \x1bc would be read as one hexadecimal escape.
  const Case cases[] = {{"Escape", "\x1b"},
                        {"F1", "\x1bOP"},
                        {"Up", "\x1b[A"},
                        {"Enter", "\r"},
                        {"digit", "7"},
                        {"Ctrl-C", "\x03"},
                        {"Alt-C",
                         "\x1b"
                         "c"},
                        {"Ctrl-F10", "\x1b[21;5~"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing addresses picks out the first case, which uses the session from SetUp. Later cases
    // replace it, since the program ends with each key.
    if (&c != &cases[0]) {
      session_ = std::make_unique<PtySession>(PAGESORT_BINARY, InDirectory(dir_.path()));
      ASSERT_TRUE(session_->WaitForText(kPrompt)) << session_->Screen();
    }
    session_->Send(c.bytes);
    ExpectCleanEnd();
    EXPECT_TRUE(session_->ScreenIsBlank()) << session_->Screen();
    EXPECT_EQ(session_->CursorRow(), 1);
    EXPECT_EQ(session_->CursorColumn(), 1);
  }
}

TEST_F(Confirmation, DiscardedKeyKeepsWaiting) {
  session_->Send("\x1b[1;2A");  // Shift-Up
  // Gives the program time to react, so that still running afterwards means the key was really
  // dropped.
  session_->Pump(200ms);
  ASSERT_TRUE(session_->Running()) << session_->Screen();
  EXPECT_TRUE(session_->WaitForText(kPrompt));
  // Shows that the next key is still taken, and as itself: the run goes on to the abort message.
  session_->Send("c");
  ASSERT_TRUE(session_->WaitForText("Program Abort")) << session_->Screen();
}

TEST_F(Confirmation, LowerCaseCContinues) {
  session_->Send("c");
  // Stopping for lack of pages is still an ordinary end: status 0, terminal restored, no file
  // written.
  ExpectCleanEnd();
  // With no page: the count row, then a cleared screen with the abort rows.
  EXPECT_NE(session_->Output().find("Number of pages found: 0 \r"), std::string::npos);
  // The final screen holds only what was printed after the clear; that is why the count row is
  // looked for in the raw output instead.
  EXPECT_EQ(session_->Screen(), "\nOnly 1 page data file was found.   Program Abort !!\n");
}

TEST_F(Confirmation, TerminatingSignalPutsTheTerminalBack) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    if (signal != SIGTERM) {
      session_ = std::make_unique<PtySession>(PAGESORT_BINARY, InDirectory(dir_.path()));
      ASSERT_TRUE(session_->WaitForText(kPrompt)) << session_->Screen();
    }
    ASSERT_TRUE(InRawMode(session_->Settings()));
    session_->SendSignal(signal);
    ASSERT_TRUE(session_->WaitForExit());
    EXPECT_EQ(session_->Signal(), signal);
    EXPECT_TRUE(SameTerminalSettings(session_->Settings(), session_->SettingsBefore()));
    EXPECT_TRUE(dir_.Snapshot().empty());
  }
}

TEST(ConfirmationSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  testsupport::TempDir dir;
  testsupport::PtyOptions options = InDirectory(dir.path());
  // An ignored signal stays ignored across exec, so this has to be set before the program starts;
  // the fixture's ready-made session would be too late.
  options.ignoredSignals = {SIGHUP};
  PtySession session(PAGESORT_BINARY, options);
  ASSERT_TRUE(session.WaitForText(kPrompt));
  session.SendSignal(SIGHUP);
  session.Pump(200ms);
  ASSERT_TRUE(session.Running());
  // The Escape shows that the program still answers keys after the ignored signal.
  session.Send("\x1b");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitStatus(), 0);
}

TEST_F(Confirmation, SuspendSignalLeavesTheProgramUsable) {
  // The session here has no job control (an orphaned process group), so the
  // stop itself is discarded; the program must still be in raw mode after.
  session_->SendSignal(SIGTSTP);
  session_->SendSignal(SIGCONT);
  session_->Pump(100ms);
  // Polls instead of looking once, since the settings may still be changing after the two signals.
  EXPECT_TRUE(SettingsBecome(*session_, InRawMode));
  session_->Send("\x1b");
  ExpectCleanEnd();
}

// The console operations themselves, through console_probe.
TEST(ConsoleScreen, WrapRuleAtTheTerminalsWidth) {
  PtySession session(CONSOLE_PROBE_BINARY, Probe("wrap", 40));
  ASSERT_TRUE(session.WaitForExit());
  // With 40 columns, 30 a's and 11 b's would need 41, so the b's start a new row. The 50 c's are
  // longer than any row: they fill one with 40 and continue with 10 on the next.
  EXPECT_EQ(session.Screen(), "Number of pages found: 12\n" + std::string(30, 'a') + "\n" +
                                  std::string(11, 'b') + "\n" + std::string(40, 'c') + "\n" +
                                  std::string(10, 'c') + "\nend\n");
}

TEST(ConsoleScreen, PrintingPastTheLastRowScrolls) {
  PtySession session(CONSOLE_PROBE_BINARY, Probe("scroll"));
  ASSERT_TRUE(session.WaitForExit());
  // Thirty printed rows, each with its line end, would put the cursor in row 31 of 25. Six rows
  // scroll off, so row 7 is on top, row 30 is in row 24 and the cursor waits in the empty row 25.
  EXPECT_EQ(session.ScrolledRows(), 6);
  EXPECT_EQ(session.Row(1), "row 7");
  EXPECT_EQ(session.Row(24), "row 30");
  EXPECT_EQ(session.CursorRow(), 25);
}

TEST(ConsoleScreen, KeyTextsFromTheTerminal) {
  PtySession session(CONSOLE_PROBE_BINARY, Probe("keys"));
  ASSERT_TRUE(session.WaitForText("ready"));
  struct Case {
    const char* bytes;
    const char* shown;
  };
  // A plain key shows one byte, an extended key a zero byte and its scan code. The fifth case
  // sends two sequences at once: the first gives nothing and the second gives 00 76.
  for (const Case& c : {Case{"\x1bOP", "key 00 3B"}, Case{"c", "key 63"},
                        Case{"\x1b", "key 1B"},  // a lone Escape, after the wait time
                        Case{"\x03", "key 03"},  // Ctrl-C is a key, not a signal
                        Case{"\x1b[1;2A\x1b[6;5~", "key 00 76"},  // Shift-Up dropped
                        Case{"\r", "key 0D"}}) {
    session.Send(c.bytes);
    // Waiting for each result before the next send keeps a lone Escape from being joined with the
    // bytes of the following case.
    EXPECT_TRUE(session.WaitForText(c.shown)) << c.shown << "\n" << session.Screen();
  }
  session.Send("q");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitStatus(), 0);
  // Comparing the whole screen also proves that the dropped key printed no row of its own. The
  // closing q is shown as 71 before the program ends.
  EXPECT_EQ(session.Screen(),
            "ready\nkey 00 3B\nkey 63\nkey 1B\nkey 03\nkey 00 76\nkey 0D\nkey 71\n");
}

TEST(ConsoleScreen, HeldSignalsWaitUntilTheEnd) {
  PtySession session(CONSOLE_PROBE_BINARY, Probe("hold"));
  ASSERT_TRUE(session.WaitForText("ready"));
  session.Send("x");
  ASSERT_TRUE(session.WaitForText("held"));
  // Each is noted, and blocked from then on, before the next is sent.
  uint64_t noted = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) {
    session.SendSignal(signal);
    noted |= uint64_t{1} << (signal - 1);
    for (int i = 0; i < 2000 && (BlockedSignals(session.Pid()) & noted) != noted; ++i) {
      session.Pump(5ms);
    }
  }
  session.Pump(200ms);
  ASSERT_TRUE(session.Running());
  session.Send("y");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.WaitForText("done"));
  // Then the first of them ends the program, the terminal as it was, after
  // a line that names them all in their order.
  EXPECT_NE(session.Output().find("pagesort: SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGTSTP arrived "
                                  "during the run and were held until it ended; nothing was "
                                  "changed; ending by SIGTERM instead of stopping\r\n"),
            std::string::npos)
      << session.Screen();
  EXPECT_EQ(session.Signal(), SIGTERM);
  EXPECT_TRUE(SameTerminalSettings(session.Settings(), session.SettingsBefore()));
}

}  // namespace
