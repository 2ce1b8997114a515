#include "sortrun/run_journal.h"

#include "fileutil/fileutil.h"
#include "runtime/error_numbers.h"
#include "sortrun/run_files.h"
#include "sortrun/run_names.h"

namespace sortrun {

namespace {

// The journal names the run's files and what they hold: for its owner alone.
constexpr uint32_t kJournalMode = 0600;

}  // namespace

// Writes the journal's whole text and makes it durable; a failure ends the
// run (its rollback removes a journal written in part).
void RunJournal::Write(const std::string& text, bool first) {
  // Run by root, the journal is the directory owner's, like the pages: the
  // owner can then put right a run of root's that was cut off.
  fileutil::FileRoutines::Owner owner;
  platform::FileStatus directory;
  const bool root =
      first && run_.files.FileCurrentUser() == 0 && run_.files.FileStatusOf(".", directory);
  owner.user = directory.owner;
  owner.group = directory.group;
  run_.files.FileWriteBytes(
      kJournalName, text,
      first ? fileutil::WriteDisposition::kNewFile : fileutil::WriteDisposition::kInPlace,
      kJournalMode, root ? &owner : nullptr);
  if (run_.files.FileErrorNumber() != 0) {
    uint16_t number = ReportableFileError(run_);
    run_.ending.NoteFailure(kJournalName, "the journal cannot be written");
    run_.ending.FatalError(number);
  }
  text_ = text;
}

void RunJournal::Begin(const JournalRecords& plan) {
  made_ = MadeChanges();
  // The rollback is in force before the file exists: a journal written in
  // part when its write fails is removed by it.
  run_.ending.SetRollback(this);
  active_ = true;
  Write(HeaderRecord() + PlanRecord(plan), /*first=*/true);
}

void RunJournal::Commit() {
  Write(text_ + CommitRecord(), /*first=*/false);
  run_.ending.SetRollback(nullptr);
}

void RunJournal::Remove() {
  run_.ending.SetRollback(nullptr);
  if (!active_) return;
  // A removal that fails is tried once more: everything else is done.
  for (int attempt = 0; attempt < 2; ++attempt) {
    run_.files.FileDelete(kJournalName);
    if (run_.files.FileExists(kJournalName) == 0 && run_.files.FileErrorNumber() == 0) {
      active_ = false;
      return;
    }
  }
  run_.ending.NoteFailure(kJournalName, "the journal cannot be removed");
  run_.ending.SetFilesOutcome("the files are as the run left them; remove PAGESORT.JNL");
  run_.ending.FatalError(runtime::kPathFileAccessError);
}

runtime::RollbackOutcome RunJournal::RollBack() {
  run_.ending.SetRollback(nullptr);
  // Undone as far as this process made it; the journal goes only when every
  // step is done, so that a rollback that cannot finish is finished later.
  if (!UndoMadeChanges(run_, made_)) return runtime::RollbackOutcome::kNotAllPutBack;
  run_.files.FileDelete(kJournalName);
  if (run_.files.FileExists(kJournalName) != 0 || run_.files.FileErrorNumber() != 0) {
    return made_.empty() ? runtime::RollbackOutcome::kNothingChanged
                         : runtime::RollbackOutcome::kNotAllPutBack;
  }
  active_ = false;
  return made_.empty() ? runtime::RollbackOutcome::kNothingChanged
                       : runtime::RollbackOutcome::kPutBack;
}

}  // namespace sortrun
