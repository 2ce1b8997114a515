#include "sortrun/run_journal.h"

#include "fileutil/fileutil.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_files.h"
#include "sortrun/run_names.h"

namespace sortrun {

namespace {

// The journal names the run's files and what they hold: for its owner alone.
constexpr uint32_t kJournalMode = 0600;

}  // namespace

RunJournal::RunJournal(RunContext& run) : run_(run) {
  run_.ending.SetFilesOutcome(this);
}

RunJournal::~RunJournal() {
  run_.ending.Withdraw(this);
}

// Writes the journal's whole text and makes it durable; a failure ends the
// run (the undo removes a journal written in part).
void RunJournal::Write(const std::string& text, bool first) {
  // Run by root, the journal is the directory owner's, like the pages: the
  // owner can then put right a run of root's that was cut off.
  platform::Ownership ownership{false, 0, 0, kJournalMode};
  platform::FileStatus directory;
  if (first && run_.files.FileCurrentUser() == 0 && run_.files.FileStatusOf(".", directory)) {
    ownership = platform::Ownership{true, directory.owner, directory.group, kJournalMode};
  }
  run_.files.FileWriteBytes(
      kJournalName, text,
      first ? fileutil::WriteDisposition::kNewFile : fileutil::WriteDisposition::kInPlace,
      ownership);
  if (run_.files.FileErrorNumber() != 0) {
    StopAfterFileError(run_, kJournalName, "the journal cannot be written");
  }
  text_ = text;
}

void RunJournal::RecoveryStarted() {
  stage_ = Stage::kRecovering;
}

void RunJournal::RecoveryStepsDone(bool finished) {
  stage_ = Stage::kRecoveredJournalLeft;
  recoveryFinished_ = finished;
}

void RunJournal::RecoveryEnded() {
  stage_ = Stage::kNothingChanged;
}

void RunJournal::Begin(const JournalRecords& plan, PlanKind kind) {
  made_ = MadeChanges();
  kind_ = kind;
  // The undo is in force before the file exists: a journal written in part
  // when its write fails is removed by it.
  stage_ = Stage::kChanging;
  Write(HeaderRecord() + PlanRecord(plan), /*first=*/true);
  // The journal's name is on the device before the first change: a file
  // system that does not keep its changes in order could otherwise keep a
  // move and lose the journal that tells it.
  SyncRunDirectory(run_);
}

void RunJournal::Commit() {
  Write(text_ + CommitRecord(), /*first=*/false);
  stage_ = Stage::kCommitted;
}

void RunJournal::Remove() {
  stage_ = Stage::kJournalLeft;
  // The removals are on the device before the journal goes: a file system
  // that does not keep its changes in order could otherwise keep the
  // journal's removal and lose another.
  SyncRunDirectory(run_);
  // A removal that fails is tried once more: everything else is done.
  for (int attempt = 0; attempt < 2; ++attempt) {
    run_.files.FileDelete(kJournalName);
    if (run_.files.FileExists(kJournalName) == 0 && run_.files.FileErrorNumber() == 0) {
      stage_ = Stage::kDone;
      return;
    }
  }
  StopAfterFileError(run_, kJournalName, "the journal cannot be removed");
}

void RunJournal::Done(PlanKind kind) {
  kind_ = kind;
  stage_ = Stage::kDone;
}

std::string RunJournal::RollBack() {
  // Undone as far as this process made it; the journal goes only when every
  // step is done, so that an undo that cannot finish is finished later.
  const std::string notAll =
      "not every file could be put back: run pagesort again to put back the rest (its journal "
      "PAGESORT.JNL says what)";
  if (!UndoMadeChanges(run_, made_)) return notAll;
  // What was put back is on the device before the journal goes.
  run_.files.FileCommitDirectory(kJournalName);
  if (run_.files.FileErrorNumber() != 0) run_.files.FileCommitDirectory(kJournalName);
  if (run_.files.FileErrorNumber() != 0)
    return made_.empty() ? std::string(runtime::kNothingChanged) : notAll;
  run_.files.FileDelete(kJournalName);
  const bool gone = run_.files.FileExists(kJournalName) == 0 && run_.files.FileErrorNumber() == 0;
  if (made_.empty()) return std::string(runtime::kNothingChanged);
  return gone ? "every file was put back" : notAll;
}

std::string RunJournal::AfterFailure() {
  if (stage_ == Stage::kChanging) return RollBack();
  return AtEnd();
}

std::string RunJournal::AtEnd() {
  switch (stage_) {
    case Stage::kNothingChanged:
    case Stage::kChanging:
      return std::string(runtime::kNothingChanged);
    case Stage::kRecovering:
      return "not every file of the interrupted run could be put right: the journal is kept, run "
             "pagesort again once the cause is mended";
    case Stage::kRecoveredJournalLeft:
      return (recoveryFinished_ ? "the interrupted run was finished; remove "
                                : "the files of the interrupted run were put back; remove ") +
             run_.ending.Shown(kJournalName);
    case Stage::kCommitted:
      return kind_ == PlanKind::kSort
                 ? "the pages are sorted; run pagesort again to remove the backups that are left"
                 : "the page has its names again; run pagesort again to remove the old backups "
                   "that are left";
    case Stage::kJournalLeft:
      return "the files are as the run left them; remove " + run_.ending.Shown(kJournalName);
    case Stage::kDone:
      return kind_ == PlanKind::kSort ? "the pages are sorted"
                                      : "fewer than two pages were found, so nothing was sorted; "
                                        "every file has its name back";
  }
  return std::string(runtime::kNothingChanged);
}

}  // namespace sortrun
