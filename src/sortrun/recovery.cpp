#include "sortrun/recovery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_journal.h"
#include "sortrun/run_names.h"

namespace sortrun {

namespace {

// A journal is a few kilobytes; anything much larger is not one of ours.
constexpr size_t kLongestJournal = 1 << 20;

constexpr std::string_view kByHand =
    "if you put your pages back yourself, remove PAGESORT.JNL and run pagesort again; "
    "otherwise see pagesort(1) on recovering by hand";

// Quiet existence test: 1 there, 0 not there, -1 cannot tell.
int Presence(RunContext& run, std::string_view name) {
  bool exists = run.files.FileExists(name) != 0;
  if (run.files.FileErrorNumber() != 0) return -1;
  return exists ? 1 : 0;
}

// Removes `name` if it is there; false when it stays (or cannot be told).
bool RemoveIfPresent(RunContext& run, std::string_view name) {
  int present = Presence(run, name);
  if (present <= 0) return present == 0;
  run.files.FileDelete(name);
  return Presence(run, name) == 0;
}

bool IsRegular(const platform::FileStatus* status) {
  return status != nullptr && status->type == platform::FileStatus::Type::kRegular;
}

// The directory as the checks see it: the run's files as they stand, then
// as the planned steps leave them.
class View {
 public:
  explicit View(const RunDirectory& here) : here_(here) {}
  const platform::FileStatus* At(const std::string& name) const {
    auto changed = changed_.find(name);
    if (changed == changed_.end()) return here_.Entry(name);
    return changed->second ? &*changed->second : nullptr;
  }
  void Set(const std::string& name, const platform::FileStatus* status) {
    changed_[name] = status != nullptr ? std::optional(*status) : std::nullopt;
  }

 private:
  const RunDirectory& here_;
  std::map<std::string, std::optional<platform::FileStatus>> changed_;
};

bool IsBlockOf(std::string_view block, uint32_t sum) {
  return Checksum(block) == sum;
}

bool IsZeros(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

// Whether the file `name` holds what the run was writing there: with
// `whole`, exactly the planned bytes; otherwise a prefix of them a block at
// a time (a kill leaves the blocks written so far), where blocks whose data
// never reached the disk may read as zeros.
bool HoldsCreation(RunContext& run, const std::string& name, const platform::FileStatus& status,
                   const Creation& creation, bool whole) {
  if (status.size > creation.size || (whole && status.size != creation.size)) return false;
  std::string bytes;
  if (run.files.FileReadBytes(name, bytes, creation.size) < 0) return false;
  if (bytes.size() != status.size) return false;
  for (size_t at = 0, block = 0; at < bytes.size(); at += kSumBlock, ++block) {
    std::string_view part = std::string_view(bytes).substr(at, kSumBlock);
    // A block cut short is the file's last: the run writes whole blocks
    // until its last, shorter one.
    const bool complete = part.size() == kSumBlock || at + part.size() == creation.size;
    if (complete && IsBlockOf(part, creation.blockSums[block])) continue;
    if (whole || !IsZeros(part)) return false;
  }
  return true;
}

// What the checks found, and the steps they planned.
struct Checked {
  std::vector<std::string> differ;    // not what the journal says
  std::vector<std::string> readOnly;  // to be removed, but read-only
  std::vector<std::string> remove;    // in this order
  std::vector<Move> moveBack;         // in this order: each `to` gets `from` back
};

// The checks of an undo: the files the run created may be removed (each
// holds what the run was writing, or is not there, or is the file that was
// moved away from that name, back), every file it takes over is as it was,
// and then every move given back (each file under its new name, its old one
// free; or under its old name still).
Checked CheckUndo(RunContext& run, const RunDirectory& here, const JournalRecords& records) {
  Checked checked;
  View view(here);
  for (const Creation& creation : records.created) {
    const platform::FileStatus* status = view.At(creation.name);
    if (status == nullptr) continue;
    bool original = false;
    for (const Move& move : records.moves) {
      original = original || (move.from == creation.name && IsRegular(status) &&
                              IdentityOf(*status) == move.identity);
    }
    if (original) continue;
    if (!IsRegular(status) || !HoldsCreation(run, creation.name, *status, creation, false)) {
      checked.differ.push_back(creation.name);
      continue;
    }
    if (IsReadOnly(*status)) checked.readOnly.push_back(creation.name);
    checked.remove.push_back(creation.name);
    view.Set(creation.name, nullptr);
  }
  // A file the run takes over stays where it stands until the run is
  // finished: it must be there as it was.
  for (const Adoption& adoption : records.adopted) {
    const platform::FileStatus* status = view.At(adoption.name);
    if (!IsRegular(status) || IdentityOf(*status) != adoption.identity) {
      checked.differ.push_back(adoption.name);
    }
  }
  for (auto move = records.moves.rbegin(); move != records.moves.rend(); ++move) {
    const platform::FileStatus* from = view.At(move->from);
    const platform::FileStatus* to = view.At(move->to);
    auto is = [&](const platform::FileStatus* status) {
      return IsRegular(status) && IdentityOf(*status) == move->identity;
    };
    if (is(from)) {
      // Not made, or given back already. (What its new name holds is the
      // concern of the move before it, which freed that name.)
    } else if (is(to) && from == nullptr) {
      checked.moveBack.push_back(*move);
      platform::FileStatus moved = *to;
      view.Set(move->from, &moved);
      view.Set(move->to, nullptr);
    } else {
      checked.differ.push_back(from != nullptr || to == nullptr ? move->from : move->to);
    }
  }
  return checked;
}

// The checks of a finish: every file the run wrote is there as it wrote it,
// and what it set aside is there as it was, or gone already.
Checked CheckFinish(RunContext& run, const RunDirectory& here, const JournalRecords& records) {
  Checked checked;
  for (const Creation& creation : records.created) {
    const platform::FileStatus* status = here.Entry(creation.name);
    if (!IsRegular(status) || !HoldsCreation(run, creation.name, *status, creation, true)) {
      checked.differ.push_back(creation.name);
    }
  }
  auto toRemove = [&](const std::string& name, const FileIdentity& identity) {
    const platform::FileStatus* status = here.Entry(name);
    if (status == nullptr) return;  // removed already
    if (!IsRegular(status) || IdentityOf(*status) != identity) {
      checked.differ.push_back(name);
      return;
    }
    if (IsReadOnly(*status)) checked.readOnly.push_back(name);
    checked.remove.push_back(name);
  };
  for (const Move& move : records.moves) {
    if (move.setAside) toRemove(move.to, move.identity);
  }
  for (const Adoption& adoption : records.adopted) toRemove(adoption.name, adoption.identity);
  return checked;
}

// Stops the run, before any change, when the checks found a file that is
// not as they need it.
void RefuseUnlessAgreed(RunContext& run, const Checked& checked, bool lastLeftOut) {
  if (!checked.differ.empty()) {
    std::string why =
        "not as the journal of the interrupted run, PAGESORT.JNL, says (changed, removed or put "
        "back since it stopped";
    why += lastLeftOut ? ", or the journal's last record is damaged); " : "); ";
    Refuse(run, NameList(checked.differ), why + std::string(kByHand));
  }
  if (!checked.readOnly.empty()) {
    Refuse(run, NameList(checked.readOnly),
           "read-only, so the interrupted run cannot be put right: make them writable (chmod "
           "u+w " +
               NameList(checked.readOnly, /*forCommand=*/true) + ") and run pagesort again");
  }
}

// The journal's owner may act on it; root also on one of the directory's
// owner.
void RefuseUnlessOwned(RunContext& run, const platform::FileStatus& journal) {
  const uint32_t user = run.files.FileCurrentUser();
  if (journal.owner == user) return;
  platform::FileStatus directory;
  if (user == 0 && run.files.FileStatusOf(".", directory) && journal.owner == directory.owner) {
    return;
  }
  Refuse(run, kJournalName,
         "belongs to another user (uid " + std::to_string(journal.owner) +
             "), and pagesort acts only on a journal of the user who runs it: let its owner "
             "run pagesort, or move it away if it is not a journal of pagesort");
}

}  // namespace

RecoveryPlan CheckInterruptedRun(RunContext& run, const RunDirectory& here) {
  RecoveryPlan plan;
  const platform::FileStatus* journal = here.Entry(std::string(kJournalName));
  if (journal == nullptr) return plan;
  plan.present = true;
  if (journal->type != platform::FileStatus::Type::kRegular) {
    Refuse(run, kJournalName, "is not a file, so it cannot be pagesort's journal: move it away");
  }
  RefuseUnlessOwned(run, *journal);
  // A journal that may not be removed would stop every later run: it is
  // left for the user before anything is changed.
  if (IsReadOnly(*journal)) {
    Refuse(run, kJournalName,
           "read-only, so pagesort could not remove it once done: make it writable (chmod u+w "
           "PAGESORT.JNL) and run pagesort again");
  }
  std::string bytes;
  if (run.files.FileReadBytes(kJournalName, bytes, kLongestJournal) < 0) {
    Refuse(run, kJournalName, "the journal of an interrupted run cannot be read");
  }
  ParsedJournal parsed = ParseJournal(bytes);
  switch (parsed.reading) {
    case JournalReading::kOurs:
      break;
    case JournalReading::kOlder:
      Refuse(run, kJournalName,
             "the journal of an older version of pagesort, which this one cannot read: finish "
             "it with that version, or see pagesort(1) on recovering by hand");
    case JournalReading::kNotOurs:
      Refuse(run, kJournalName,
             "not a journal of pagesort (another program's file?): look at it, and move it away "
             "if it is not pagesort's");
    case JournalReading::kDamaged:
      Refuse(run, kJournalName,
             "the journal of an interrupted run is damaged (a record other than its last fails "
             "its checksum): see pagesort(1) on recovering by hand");
  }
  const JournalRecords& records = parsed.records;
  if (parsed.lastLeftOut && !records.planned) {
    // The plan itself fails its checksum. It counts as never written only
    // when the directory shows that the run made no change: its first move,
    // which comes before every other change, is not made.
    const std::optional<Move>& first = parsed.firstMoveLeftOut;
    const platform::FileStatus* from = first ? here.Entry(first->from) : nullptr;
    if (!first || !IsRegular(from) || IdentityOf(*from) != first->identity ||
        here.Entry(first->to) != nullptr) {
      Refuse(run, kJournalName,
             "the last record of the journal of an interrupted run is damaged, and the "
             "directory shows that the run had begun: see pagesort(1) on recovering by hand");
    }
    return plan;
  }
  Checked checked;
  if (records.committed) {
    checked = CheckFinish(run, here, records);
    RefuseUnlessAgreed(run, checked, false);
    plan.finished = true;
  } else {
    // Before the commit, or with a commit record that fails its checksum:
    // it counts as never written when the undo's checks agree.
    checked = CheckUndo(run, here, records);
    RefuseUnlessAgreed(run, checked, parsed.lastLeftOut);
  }
  plan.remove = std::move(checked.remove);
  plan.moveBack = std::move(checked.moveBack);
  return plan;
}

void RecoverInterruptedRun(RunContext& run, const RecoveryPlan& plan, RunJournal& journal) {
  if (!plan.present) return;
  journal.RecoveryStarted();
  for (const std::string& name : plan.remove) {
    if (!RemoveIfPresent(run, name)) StopAfterFileError(run, name, "cannot be removed");
  }
  for (const Move& move : plan.moveBack) {
    run.files.FileRename(move.to, move.from);
    if (run.files.FileErrorNumber() != 0) {
      StopAfterFileError(run, move.to, "cannot be given back its name " + move.from);
    }
  }
  journal.RecoveryStepsDone(plan.finished);
  if (!RemoveIfPresent(run, kJournalName) && !RemoveIfPresent(run, kJournalName)) {
    StopAfterFileError(run, kJournalName, "the journal cannot be removed");
  }
  journal.RecoveryEnded();
  run.console.PrintLine(plan.finished ? "The interrupted run was finished: its pages are sorted."
                                      : "The files of an interrupted run were put back.");
}

bool UndoMadeChanges(RunContext& run, const MadeChanges& made) {
  bool complete = true;
  for (auto name = made.created.rbegin(); name != made.created.rend(); ++name) {
    complete = RemoveIfPresent(run, *name) && complete;
  }
  // A move is given back only once everything created since is gone: a file
  // created under the name it freed would otherwise be in the way.
  if (!complete) return false;
  for (auto move = made.moved.rbegin(); move != made.moved.rend(); ++move) {
    int at = Presence(run, move->to);
    int from = Presence(run, move->from);
    if (at < 0 || from < 0) {
      complete = false;
    } else if (at == 1 && from == 0) {
      run.files.FileRename(move->to, move->from);
      complete = run.files.FileErrorNumber() == 0 && complete;
    } else if (from == 0) {
      complete = false;  // neither name holds it
    }
  }
  return complete;
}

}  // namespace sortrun
