// The journal of the run in progress: the file PAGESORT.JNL in the menu
// directory, which holds the run's plan from before its first change until
// after its last, so that a run cut off at any instant (a kill, a power cut)
// is put back, or finished, by the next run (recovery.h). Its format is
// journal_format.h's.
//
// The plan is on the device before the first change; the commit record once
// every file written is; the journal goes last. The journal knows how far
// the run has come, and that is what the ending tells of the files when the
// program ends: while the run can be undone, a failure puts back what this
// process changed.
#pragma once

#include <string>
#include <string_view>

#include "runtime/fatal_error.h"
#include "sortrun/journal_format.h"
#include "sortrun/recovery.h"
#include "sortrun/run_context.h"

namespace sortrun {

// Which of the run's two paths a plan is for.
enum class PlanKind : uint8_t {
  kSort,     // two or more pages: sorted and written anew
  kRestore,  // fewer: the page keeps its names
};

class RunJournal final : public runtime::FilesOutcome {
 public:
  // The ending asks the journal what became of the files from here on.
  explicit RunJournal(RunContext& run);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // The journal of an interrupted run: its steps are being taken, then they
  // are done (`finished`: it was finished rather than put back) and the old
  // journal is still to go, then it is gone.
  void RecoveryStarted();
  void RecoveryStepsDone(bool finished);
  void RecoveryEnded();

  // Creates the journal with its header and `plan`, for the directory's
  // owner alone (run by root; else for its creator), on the device before the
  // first change. From here on a failure undoes what this process changed.
  // Ends the run when the journal cannot be written.
  void Begin(const JournalRecords& plan, PlanKind kind);
  // What this process has done of the plan, for the undo: a move made, a
  // file created (the undo removes only those).
  void NoteMoved(const Move& move) { made_.moved.push_back(move); }
  void NoteCreated(std::string_view name) { made_.created.emplace_back(name); }
  // Every file written is on the device: the commit record is too when this
  // returns, and from here on nothing is undone.
  void Commit();
  // Removes the journal: the run's files are as the plan says they end.
  void Remove();
  // The run has come to its end on the path of `kind`.
  void Done(PlanKind kind);

  std::string AfterFailure() override;
  std::string AtEnd() override;

 private:
  enum class Stage : uint8_t {
    kNothingChanged,
    kRecovering,            // an interrupted run's steps are being taken
    kRecoveredJournalLeft,  // they are done, its journal is still there
    kChanging,              // this run's journal is there; its changes can be undone
    kCommitted,             // every file written is on the device
    kJournalLeft,           // everything is done but the journal's removal
    kDone,
  };

  void Write(const std::string& text, bool first);
  // Undoes what this process made and removes the journal when that
  // succeeded; what became of the files.
  std::string RollBack();

  RunContext& run_;
  Stage stage_ = Stage::kNothingChanged;
  PlanKind kind_ = PlanKind::kSort;
  bool recoveryFinished_ = false;
  std::string text_;
  MadeChanges made_;
};

}  // namespace sortrun
