// The objects a run works with, made by their owner and handed down.
#pragma once

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"
#include "runtime/program.h"
#include "sortrun/listed_files.h"
#include "textio/line_files.h"

namespace sortrun {

// The quiet file routines and the file channels on the platform the run's
// files are on, the console the run shows its rows on and the ending every
// failure goes to. Their owner (the sort run, the dry run, a test) makes
// them; every phase of the run is handed this.
struct RunContext {
  fileutil::FileRoutines& files;
  textio::Channels& channels;
  runtime::Console& console;
  runtime::Ending& ending;
  // The platform the routines and channels are on, which checks that what
  // the run opens is the file it listed.
  ListedFiles& listed;
};

// The quiet file routines and the file channels of a run on `dos` (through
// the check of what it lists), and the RunContext that hands them down with
// the program's console and ending.
struct RunObjects {
  RunObjects(platform::Platform& dos, runtime::Console& console, runtime::Ending& ending,
             platform::Version version = platform::kDosVersion)
      : listed(dos),
        files(listed),
        channels(listed, console, ending, version),
        run{files, channels, console, ending, listed} {}
  explicit RunObjects(runtime::Program& program)
      : RunObjects(program.dos, program.console, program.ending, program.version) {}
  RunObjects(const RunObjects&) = delete;
  RunObjects& operator=(const RunObjects&) = delete;

  ListedFiles listed;
  fileutil::FileRoutines files;
  textio::Channels channels;
  RunContext run;
};

}  // namespace sortrun
