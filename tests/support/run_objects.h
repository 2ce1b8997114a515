// For unit tests that run product code: the objects of one program, made on
// the platform the test chooses, with every ending trapped (it throws
// runtime::ProgramEnded instead of ending the process; see ending.h).
#pragma once

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "runtime/ending_for_tests.h"
#include "runtime/program.h"
#include "sortrun/run_context.h"
#include "textio/line_files.h"

namespace testsupport {

// The console and the ending, as at the start of the program.
class TrappedProgram {
 public:
  explicit TrappedProgram(platform::Platform& dos) : program_(dos), trap_(program_.ending) {}
  TrappedProgram(const TrappedProgram&) = delete;
  TrappedProgram& operator=(const TrappedProgram&) = delete;

  runtime::Program& program() { return program_; }
  runtime::Console& console() { return program_.console; }
  runtime::Ending& ending() { return program_.ending; }

 private:
  runtime::Program program_;
  runtime::ScopedEndingTrap trap_;
};

// A trapped program with the file routines and the file channels of a run
// on the same platform (files, channels) and the RunContext that hands them
// to the run's phases (run).
class TrappedRun : public TrappedProgram, public sortrun::RunObjects {
 public:
  explicit TrappedRun(platform::Platform& dos)
      : TrappedProgram(dos), sortrun::RunObjects(program()) {}
};

}  // namespace testsupport
