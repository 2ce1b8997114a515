// The journal of the run in progress: the file PAGESORT.JNL in the menu
// directory, which holds the run's plan from before its first change until
// after its last, so that a run cut off at any instant (a kill, a power cut)
// is put back, or finished, by the next run (recovery.h). Its format is
// journal_format.h's.
//
// The plan is on the device before the first change; the commit record once
// every file written is; the journal goes last. While the run can be undone,
// the journal is the ending's rollback: a failure puts back what this
// process changed.
#pragma once

#include <string>
#include <string_view>

#include "runtime/fatal_error.h"
#include "sortrun/journal_format.h"
#include "sortrun/recovery.h"
#include "sortrun/run_context.h"

namespace sortrun {

class RunJournal final : public runtime::Rollback {
 public:
  explicit RunJournal(RunContext& run) : run_(run) {}
  ~RunJournal() { run_.ending.Withdraw(this); }
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Creates the journal with its header and `plan`, for its owner alone, on
  // the device before the first change. The ending's rollback is in force
  // from here on. Ends the run when the journal cannot be written.
  void Begin(const JournalRecords& plan);
  // What this process has done of the plan, for the rollback: a move made,
  // a file created (the rollback removes only those).
  void NoteMoved(const Move& move) { made_.moved.push_back(move); }
  void NoteCreated(std::string_view name) { made_.created.emplace_back(name); }
  // Every file written is on the device: the commit record is too when this
  // returns, and from here on nothing is undone.
  void Commit();
  // Removes the journal: the run's files are as the plan says they end.
  void Remove();

  // The ending's rollback after a fatal error, in force from Begin to
  // Commit: undoes what this process changed and removes the journal when
  // that succeeded.
  runtime::RollbackOutcome RollBack() override;

 private:
  void Write(const std::string& text, bool first);

  RunContext& run_;
  bool active_ = false;
  std::string text_;
  MadeChanges made_;
};

}  // namespace sortrun
