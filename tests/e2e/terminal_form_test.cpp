// The bytes that reach a terminal: the clear sequence comes from terminfo
// (none at all when the terminal cannot clear or is not known), every line
// ends in exactly one CR LF, and the wait for the answer sleeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/pty_session.h"

namespace e2e {
namespace {

// Two pages out of order, one with a password: a run prints every kind of row.
void WriteTwoPages(const testsupport::TempDir& dir) {
  dir.Write("PAGE1.DAT", Page("Zulu"));
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE2.PAS", "pw\r\n");
}

struct TerminalRun {
  std::string output;  // every byte written to the terminal
  int exitStatus = -1;
  std::string screen;
};

// Runs `program` on a pseudo-terminal, answers `answer` once it asks (and
// `settle` has passed), and waits for the end.
TerminalRun RunOnTerminal(const std::string& program, testsupport::PtyOptions options,
                          const std::string& answer, const std::string& question,
                          std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
  testsupport::PtySession session(program, options);
  TerminalRun run;
  if (!answer.empty()) {
    EXPECT_TRUE(session.WaitForText(question)) << session.Screen();
    session.Pump(settle);
    session.Send(answer);
  }
  EXPECT_TRUE(session.WaitForExit()) << session.Screen();
  run.output = session.Output();
  run.exitStatus = session.ExitStatus();
  run.screen = session.Screen();
  return run;
}

TerminalRun SortOnTerminal(const testsupport::TempDir& dir,
                           std::vector<std::string> environment = {}) {
  testsupport::PtyOptions options;
  options.directory = dir.path();
  options.environment = std::move(environment);
  return RunOnTerminal(PAGESORT_BINARY, options, "c", "(C)ontinue With Sort");
}

// Every LF preceded by exactly one CR.
void ExpectSingleCrLf(const std::string& output) {
  size_t lineEnds = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] != '\n') continue;
    ++lineEnds;
    ASSERT_TRUE(i >= 1 && output[i - 1] == '\r') << "bare LF at byte " << i;
    ASSERT_FALSE(i >= 2 && output[i - 2] == '\r') << "CR CR LF at byte " << i;
  }
  EXPECT_GT(lineEnds, 20u);
}

// Compiles terminfo entries into `dir`; false when tic is not there.
bool CompileTerminfo(const testsupport::TempDir& dir, const std::string& source) {
  dir.Write("entries.src", source);
  std::string command = "tic -x -o '" + (dir / "terminfo").string() + "' '" +
                        (dir / "entries.src").string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(TerminalFormTest, NoEscapeSequenceForATerminalThatCannotClear) {
  testsupport::TempDir terminfo;
  bool haveTic = CompileTerminfo(terminfo,
                                 "psnoclear|a printing terminal without clear,\n"
                                 "\tam, cols#80, lines#25, cr=\\r, ind=\\n,\n");
  std::vector<std::vector<std::string>> cases = {
      {"TERM=dumb"}, {"TERM"}, {"TERM="}, {"TERM=no-such-terminal"}};
  if (haveTic) {
    cases.push_back({"TERM=psnoclear", "TERMINFO=" + (terminfo / "terminfo").string()});
  }
  for (const auto& environment : cases) {
    SCOPED_TRACE(testing::PrintToString(environment));
    testsupport::TempDir dir;
    WriteTwoPages(dir);
    TerminalRun run = SortOnTerminal(dir, environment);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << testing::PrintToString(run.output);
    EXPECT_NE(run.screen.find("All page data files were successfully sorted."), std::string::npos)
        << run.screen;
    EXPECT_EQ(dir.Read("PAGE1.DAT"), Page("Alpha"));
  }
  if (!haveTic) GTEST_SKIP() << "tic is not installed: the entry without clear was not tried";
}

TEST(TerminalFormTest, ClearSequenceComesFromTerminfo) {
  testsupport::TempDir terminfo;
  if (!CompileTerminfo(terminfo,
                       "psclear|a terminal with its own clear,\n"
                       "\tam, cols#80, lines#25, cr=\\r, ind=\\n,\n"
                       "\tclear=\\E[2J\\E[1;1H$<5>,\n")) {
    GTEST_SKIP() << "tic is not installed";
  }
  testsupport::TempDir dir;
  WriteTwoPages(dir);
  TerminalRun run =
      SortOnTerminal(dir, {"TERM=psclear", "TERMINFO=" + (terminfo / "terminfo").string()});
  EXPECT_EQ(run.exitStatus, 0);
  // Cleared before the warning screen and again after the answer; the
  // padding note is not sent as text (tputs may send pad bytes for it).
  const std::string clear = "\x1b[2J\x1b[1;1H";
  ASSERT_EQ(run.output.rfind(clear, 0), 0u) << testing::PrintToString(run.output.substr(0, 40));
  size_t text = run.output.find_first_not_of('\0', clear.size());
  EXPECT_EQ(run.output.compare(text, 14, "pagesort 1.0\r\n"), 0)
      << testing::PrintToString(run.output.substr(0, 40));
  EXPECT_NE(run.output.find(clear, clear.size()), std::string::npos);
  EXPECT_EQ(run.output.find("$<"), std::string::npos);
  EXPECT_EQ(run.output.find("\x1b[H"), std::string::npos);
}

TEST(TerminalFormTest, XtermGetsItsClearSequence) {
  testsupport::TempDir dir;
  WriteTwoPages(dir);
  TerminalRun run = SortOnTerminal(dir);
  EXPECT_EQ(run.output.rfind("\x1b[H\x1b[2Jpagesort 1.0\r\n", 0), 0u)
      << testing::PrintToString(run.output.substr(0, 40));
}

TEST(TerminalFormTest, EveryLineEndsInOneCrLf) {
  {
    SCOPED_TRACE("a sort run, keys from the terminal");
    testsupport::TempDir dir;
    WriteTwoPages(dir);
    ExpectSingleCrLf(SortOnTerminal(dir).output);
  }
  {
    // Standard input redirected, standard output still the terminal, which
    // then adds a CR to each LF itself.
    SCOPED_TRACE("a sort run, the answer from a file");
    testsupport::TempDir dir;
    WriteTwoPages(dir);
    testsupport::TempDir input;
    input.Write("answer", "c");
    testsupport::PtyOptions options;
    options.directory = dir.path();
    options.inputFile = input / "answer";
    TerminalRun run = RunOnTerminal(PAGESORT_BINARY, options, "", "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(dir.Read("PAGE1.DAT"), Page("Alpha"));
    ExpectSingleCrLf(run.output);
  }
  {
    SCOPED_TRACE("a fatal report and its key prompt");
    testsupport::TempDir dir;
    testsupport::PtyOptions options;
    options.directory = dir.path();
    options.arguments = {"53"};
    // The prompt discards what is typed in its first 200 ms.
    TerminalRun run =
        RunOnTerminal(FATAL_PROBE_BINARY, options, "x", "Hit any key to return to system",
                      std::chrono::milliseconds(400));
    EXPECT_EQ(run.exitStatus, 53);
    for (size_t i = 0; i < run.output.size(); ++i) {
      if (run.output[i] == '\n') {
        ASSERT_TRUE(i >= 1 && run.output[i - 1] == '\r') << "bare LF at byte " << i;
        ASSERT_FALSE(i >= 2 && run.output[i - 2] == '\r') << "CR CR LF at byte " << i;
      }
    }
  }
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// The program waiting for the answer sleeps until a key comes: in half a
// second it wakes only a few times (a wait that looked for a key every 10 ms
// would wake about 50 times).
TEST(TerminalFormTest, WaitForTheAnswerSleeps) {
  testsupport::TempDir dir;
  WriteTwoPages(dir);
  testsupport::PtyOptions options;
  options.directory = dir.path();
  testsupport::PtySession session(PAGESORT_BINARY, options);
  ASSERT_TRUE(session.WaitForText("(C)ontinue With Sort")) << session.Screen();
  session.Pump(std::chrono::milliseconds(100));
  long before = VoluntarySwitches(session.Pid());
  if (before < 0) GTEST_SKIP() << "no context switch counts in /proc";
  session.Pump(std::chrono::milliseconds(500));
  long after = VoluntarySwitches(session.Pid());
  EXPECT_LT(after - before, 5);
  // And it still answers at once.
  session.Send("x");
  ASSERT_TRUE(session.WaitForExit(std::chrono::milliseconds(2000)));
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(StateOf(dir).size(), 3u);
}

}  // namespace
}  // namespace e2e
