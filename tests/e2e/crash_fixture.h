// Helpers for the end-to-end tests of runs that are cut off: a menu
// directory with every kind of file a run changes, the built program under
// strace (to kill it, or fail one of its system calls, at a chosen call),
// and the system calls of a run as strace saw them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu_fixture.h"

namespace e2e {

inline constexpr std::string_view kPutBackRow = "The files of an interrupted run were put back.";
inline constexpr std::string_view kFinishedRow =
    "The interrupted run was finished: its pages are sorted.";
inline constexpr std::string_view kSortedRow = "All page data files were successfully sorted.";

// Page 1 as a user may have left it: blanks after the title, a blank before
// a separator, one entry whose number is written with leading and trailing
// zeros, and notes after the end-of-data mark. The repair completes it to
// 20 entries and writes none of these bytes back.
inline std::string ShortPageOne() {
  return "\"Fox\"   \r\n"
         "\"Fox item 1\" ,\"C:\",\"\\MENU\",\"RUN.BAT\",\"B\",007.50,\"nopass\"\r\n"
         "\x1a old notes";
}

// Six pages under the numbers 1, 2, 3, 5, 6 and 7, out of title order, with
// every kind of file a run touches:
//   PAGE1.DAT  short (completed by the repair)
//   PAGE2.PAS  a password
//   PAGE5.PAS  an empty first line, then a second line
//   PAGE6.PAS  a password, and PAGE6.BAK a stale backup beside PAGE6.DAT
//   PAGE4.PAS  a password file without page data file (mode 0640); the
//              sorted page 4 (Delta) has a password, so the rewrite
//              overwrites it
inline void WriteCrashMenu(const testsupport::TempDir& dir) {
  dir.Write("PAGE1.DAT", ShortPageOne());
  dir.Write("PAGE2.DAT", Page("Alpha"));
  dir.Write("PAGE3.DAT", Page("Echo"));
  dir.Write("PAGE5.DAT", Page("Bravo"));
  dir.Write("PAGE6.DAT", Page("Delta"));
  dir.Write("PAGE7.DAT", Page("Charlie"));
  dir.Write("PAGE6.BAK", Page("Delta of last week"));
  dir.Write("PAGE2.PAS", "alpha pw\r\n");
  dir.Write("PAGE5.PAS", "\r\nbravo second line\r\n");
  dir.Write("PAGE6.PAS", "delta pw\r\n");
  dir.Write("PAGE4.PAS", "orphan pw\r\n");
  SetMode(dir, "PAGE2.PAS", 0600);
  SetMode(dir, "PAGE5.PAS", 0600);
  SetMode(dir, "PAGE6.PAS", 0600);
  SetMode(dir, "PAGE4.PAS", 0640);
}

// The crash menu as it starts, as a run leaves it, and as a second run
// leaves that: the same files, for a rerun that finishes a run sorts the
// sorted pages once more. Made once per test program.
struct CrashMenuStates {
  DirectoryState start;
  DirectoryState once;
  DirectoryState twice;
};

inline const CrashMenuStates& CrashMenuRuns() {
  static const CrashMenuStates states = [] {
    CrashMenuStates made;
    testsupport::TempDir dir;
    WriteCrashMenu(dir);
    made.start = StateOf(dir);
    EXPECT_EQ(RunSorter(dir).exitStatus, 0);
    made.once = StateOf(dir);
    EXPECT_EQ(RunSorter(dir).exitStatus, 0);
    made.twice = StateOf(dir);
    EXPECT_EQ(Differences(made.once, made.twice), "");
    return made;
  }();
  return states;
}

// The names of the run's own files (PAGESORT.*, in any letter case).
inline std::vector<std::string> RunFilesLeft(const DirectoryState& state) {
  std::vector<std::string> names;
  for (const auto& [name, file] : state) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper.starts_with("PAGESORT.")) names.push_back(name);
  }
  return names;
}

// How often `row` stands as a whole row (between line ends) in `output`.
inline int RowCount(const std::string& output, std::string_view row) {
  std::string whole = "\r\n" + std::string(row) + "\r\n";
  int count = 0;
  for (size_t at = output.find(whole); at != std::string::npos; at = output.find(whole, at + 1)) {
    ++count;
  }
  return count;
}

// strace, when it is installed and may trace here (ptrace can be refused in
// a container); empty otherwise.
inline const std::string& StracePath() {
  static const std::string path = [] {
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
      if (access(candidate, X_OK) != 0) continue;
      testsupport::ProgramRun probe =
          testsupport::RunProgram(candidate, {{}, std::nullopt, {"-f", "-o", "/dev/null", "true"}});
      if (probe.exitStatus == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return path;
}

// pagesort run in `dir` under strace with `options` (for example an
// -e inject=...), its answer `input` and file mode creation mask `umask`
// (unset: the test's), strace's own output thrown away unless the options
// name a file.
inline testsupport::ProgramRun RunSorterUnderStrace(const std::filesystem::path& dir,
                                                    std::vector<std::string> options,
                                                    std::string input = "c",
                                                    std::optional<mode_t> umask = std::nullopt) {
  std::vector<std::string> arguments{"-f", "-qq"};
  // A sanitized build's leak check at exit traces the process itself, which
  // a process that strace already traces cannot allow.
  const char* asan = std::getenv("ASAN_OPTIONS");
  arguments.insert(arguments.end(),
                   {"-E", std::string("ASAN_OPTIONS=") +
                              (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"});
  bool output = false;
  for (const std::string& option : options) output = output || option == "-o";
  if (!output) arguments.insert(arguments.end(), {"-o", "/dev/null"});
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(PAGESORT_BINARY);
  testsupport::ProgramOptions run{dir, std::move(input), arguments};
  run.umask = umask;
  return testsupport::RunProgram(StracePath(), run);
}

inline testsupport::ProgramRun RunSorterUnderStrace(const testsupport::TempDir& dir,
                                                    std::vector<std::string> options,
                                                    std::string input = "c",
                                                    std::optional<mode_t> umask = std::nullopt) {
  return RunSorterUnderStrace(dir.path(), std::move(options), std::move(input), umask);
}

// One system call as strace -f shows it: its name and the rest of its line.
struct SystemCall {
  std::string name;
  std::string line;
};

// One call of a run: the `invocation`th call named `name` (strace's when=
// counts them so), the `index`th call of the run (from 0).
struct CallAt {
  std::string name;
  int invocation = 0;
  size_t index = 0;
};

// The system calls of a whole run, in their order.
class RunTrace {
 public:
  // Traces a run of pagesort, answering C, on a directory made by `write`.
  template <typename Write>
  static RunTrace Of(Write write) {
    testsupport::TempDir dir;
    write(dir);
    return In(dir.path());
  }

  // Traces a run of pagesort, answering C, in the menu directory `dir`.
  static RunTrace In(const std::filesystem::path& dir) {
    testsupport::TempDir scratch;
    std::string file = (scratch / "trace").string();
    RunTrace trace;
    trace.run = RunSorterUnderStrace(dir, {"-o", file});
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // "PID name(arguments) = result"; signals and the exit are "--- ..."
      // and "+++ ...".
      size_t start = line.find_first_not_of("0123456789 ");
      if (start == std::string::npos) continue;
      size_t open = line.find('(', start);
      if (open == std::string::npos || line.compare(start, 3, "---") == 0 ||
          line.compare(start, 3, "+++") == 0) {
        continue;
      }
      trace.calls.push_back({line.substr(start, open - start), line.substr(start)});
    }
    return trace;
  }

  // Calls per system call name.
  std::map<std::string, int> Counts() const {
    std::map<std::string, int> counts;
    for (const SystemCall& call : calls) ++counts[call.name];
    return counts;
  }

  // Every call of the run once, in its order, but execve: strace attaches
  // during the program's execve, whose entry it cannot stop (nothing of
  // pagesort has run before it anyway).
  std::vector<CallAt> EveryCall() const {
    std::vector<CallAt> every;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < calls.size(); ++i) {
      int invocation = ++seen[calls[i].name];
      if (calls[i].name != "execve") every.push_back({calls[i].name, invocation, i});
    }
    return every;
  }

  // The invocation number (1 for the first), among the calls named `name`,
  // of the `occurrence`th whose line holds every one of `parts`; 0 when
  // there is none. strace's when= counts invocations of each system call
  // this way.
  int InvocationOf(std::string_view name, std::initializer_list<std::string_view> parts,
                   int occurrence = 1) const {
    int invocation = 0;
    for (const SystemCall& call : calls) {
      if (call.name != name) continue;
      ++invocation;
      bool all = true;
      for (std::string_view part : parts) all = all && call.line.find(part) != std::string::npos;
      if (all && --occurrence == 0) return invocation;
    }
    return 0;
  }

  testsupport::ProgramRun run;
  std::vector<SystemCall> calls;
};

// The strace option that sends `signal` on entering the `invocation`th call
// named `name`, before the call does anything.
inline std::string SignalAt(std::string_view name, int invocation, std::string_view signal) {
  return "inject=" + std::string(name) + ":signal=" + std::string(signal) +
         ":when=" + std::to_string(invocation);
}

inline std::string KillAt(std::string_view name, int invocation) {
  return SignalAt(name, invocation, "SIGKILL");
}

// What one run of a sweep gave: why it failed (empty when it ended as it
// must) and, for the tally, how it ended.
struct SweepResult {
  std::string failure;
  std::string outcome;
};

// `run` (answering a SweepResult) on each of `cases`, eight at a time (a
// run under strace waits mostly on the tracer). Reports the first failures,
// prints under `label` how many `runs` there were and how many ended in each
// outcome, and answers that tally.
template <typename Case, typename Run>
std::map<std::string, int> Sweep(const std::vector<Case>& cases, Run run, std::string_view label,
                                 std::string_view runs) {
  auto began = std::chrono::steady_clock::now();
  std::vector<SweepResult> results(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 8; ++w) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (size_t i = next++; i < cases.size(); i = next++) results[i] = run(cases[i]);
    }));
  }
  for (auto& worker : workers) worker.get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::map<std::string, int> tally;
  int failures = 0;
  for (const SweepResult& result : results) {
    if (!result.failure.empty()) {
      if (++failures <= 10) ADD_FAILURE() << result.failure;
      continue;
    }
    ++tally[result.outcome];
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " " << runs;
  std::cout << label << ": " << cases.size() << " " << runs << ", one at each system call, in "
            << seconds << " s\n";
  for (const auto& [outcome, count] : tally) std::cout << "  " << count << " " << outcome << "\n";
  return tally;
}

// Leaves `dir` as a run on the crash menu killed on entering the
// `occurrence`th call named `name` whose line holds `part` left it, with its
// journal. `change` may change the menu before the run in ways that leave
// its calls as they are (modes, owners); the run has the file mode creation
// mask `umask` (unset: the test's).
inline void KilledCrashRun(const testsupport::TempDir& dir, const std::string& name,
                           const std::string& part, int occurrence = 1,
                           void (*change)(const testsupport::TempDir&) = nullptr,
                           std::optional<mode_t> umask = std::nullopt) {
  static const RunTrace trace =
      RunTrace::Of([](const testsupport::TempDir& d) { WriteCrashMenu(d); });
  int invocation = trace.InvocationOf(name, {part}, occurrence);
  ASSERT_GT(invocation, 0) << name << " " << part;
  WriteCrashMenu(dir);
  if (change != nullptr) change(dir);
  testsupport::ProgramRun killed =
      RunSorterUnderStrace(dir, {"-e", KillAt(name, invocation)}, "c", umask);
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(dir.Exists("PAGESORT.JNL"));
}

}  // namespace e2e
