// The quiet file routines as the sort run relies on them: a failure that the
// run cannot go on from ends it, with a number a report can show.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "sortrun/run_context.h"
#include "sortrun/run_journal.h"

namespace sortrun {

// FileExists for a name the run relies on: a test that fails (rather than
// answering "no such file") ends the run with 75, since the run cannot know
// what is there.
bool PageFileExists(RunContext& run, std::string_view name);

// The run's file names of the menu directory as one listing shows them, for
// many existence tests of run file names in a row: a name that the listing
// does not hold in any letter case is not there, and only one that it holds
// is tested (for a regular file) by PageFileExists. A listing that fails ends the run with
// 75, as a failing existence test does.
class DirectoryNames {
 public:
  explicit DirectoryNames(RunContext& run);
  bool Exists(std::string_view name) const;

 private:
  RunContext& run_;
  std::set<std::string> upperCase_;
};

// The number to report for the failure the last quiet routine recorded: its
// FileError when the catalogue has a text for it, else 75 "Path/File access
// error".
uint16_t ReportableFileError(RunContext& run);

// Creates `name`, which must not exist, with `mode` less the umask, and
// opens it for writing on `channel`. `created` runs as soon as the file
// exists (the journal's note that the file is the run's), before any
// refusal of the channel. A refused creation ends the run; `what` says what
// the file is for the line on standard error.
void CreateRunFile(RunContext& run, const std::string& name, int channel, uint32_t mode,
                   std::string_view what, RunJournal& journal,
                   void (RunJournal::*created)(std::string_view));

// Takes the lock of the menu directory for the rest of the run: a second run
// meanwhile stops with 70 "Permission denied" before it changes anything.
void LockRunDirectory(RunContext& run);

// Stops the run with 75 before it changes anything when one of the run's
// file names is in the directory in more than one letter case (page1.dat
// beside PAGE1.DAT): the run could not tell which one it works on.
void RefuseNamesInTwoCases(RunContext& run);

}  // namespace sortrun
