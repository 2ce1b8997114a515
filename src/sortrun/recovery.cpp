#include "sortrun/recovery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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
constexpr size_t kLongestJournal = 8 << 20;

// What to do when recovery will not act, in words for the line.
std::string ByHand(RunContext& run) {
  return "if you put your pages back yourself, remove " + Shown(run, kJournalName) +
         " and run pagesort again; otherwise pagesort --dry-run shows the commands that put the "
         "files back by hand";
}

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

// Whether the quiet read that just failed was refused for want of
// permission (a file that a run of root's made, which this user may not
// read).
bool RefusedToThisUser(RunContext& run) {
  return run.files.FileErrorNumber() == runtime::kPathFileAccessError &&
         run.files.FileErrorCode() != 0;
}

bool IsRegular(const platform::FileStatus* status) {
  return status != nullptr && status->type == platform::FileStatus::Type::kRegular;
}

// One name of the directory as the checks see it: what stands there, and
// the name it is read by now.
struct Seen {
  const platform::FileStatus* status = nullptr;
  std::string readName;
};

// The directory as the checks see it: the run's files as they stand, then
// as the planned steps leave them.
class View {
 public:
  explicit View(const RunDirectory& here) : here_(here) {}
  Seen At(const std::string& name) const {
    auto changed = changed_.find(name);
    if (changed == changed_.end()) return Seen{here_.Entry(name), here_.ReadName(name)};
    if (!changed->second) return Seen{};
    return Seen{&changed->second->status, changed->second->readName};
  }
  void Remove(const std::string& name) { changed_[name] = std::nullopt; }
  // The file at `from` stands at `to` now.
  void Move(const std::string& from, const std::string& to) {
    Seen seen = At(from);
    changed_[to] = Entry{*seen.status, seen.readName};
    changed_[from] = std::nullopt;
  }

 private:
  struct Entry {
    platform::FileStatus status;
    std::string readName;
  };
  const RunDirectory& here_;
  std::map<std::string, std::optional<Entry>> changed_;
};

bool IsBlockOf(std::string_view block, uint32_t sum) {
  return Checksum(block) == sum;
}

bool IsZeros(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

// What the checks found, and the steps they planned.
struct Checked {
  std::vector<std::string> differ;      // not what the journal says
  std::vector<std::string> unreadable;  // cannot be read by this user
  std::vector<std::string> readOnly;    // to be removed, but read-only
  std::vector<std::string> remove;      // in this order
  std::vector<Move> moveBack;           // in this order: each `to` gets `from` back
};

// The checks, with what they found.
class Checker {
 public:
  Checker(RunContext& run, const JournalRecords& records, Checked& checked)
      : run_(run), version_(records.version), checked_(checked) {}

  // Whether the file seen at `name` is the file the plan knows: by its
  // bytes, or in a journal of version 2 by where it was. A file this user
  // may not read is noted as such.
  bool Holds(const std::string& name, const Seen& seen, const KnownFile& file) {
    if (!IsRegular(seen.status)) return false;
    if (version_ == 2) return LocationOf(*seen.status) == file.location;
    if (seen.status->size != file.content.size) return false;
    FileContent now;
    platform::FileStatus opened;
    if (!ContentOf(run_, seen.readName, ContentBlockFor(file.content.size), &now, &opened)) {
      NoteUnreadable(name);
      return false;
    }
    return now == file.content;
  }

  // Whether the file seen at `name` holds what the run was writing there:
  // with `whole`, exactly the planned bytes; otherwise a prefix of them a
  // block at a time (a kill leaves the blocks written so far), where blocks
  // whose data never reached the disk may read as zeros.
  bool HoldsCreation(const std::string& name, const Seen& seen, const Creation& creation,
                     bool whole) {
    if (!IsRegular(seen.status)) return false;
    const platform::FileStatus& status = *seen.status;
    if (status.size > creation.size || (whole && status.size != creation.size)) return false;
    std::string bytes;
    if (run_.files.FileReadBytes(seen.readName, bytes, creation.size) < 0) {
      NoteUnreadable(name);
      return false;
    }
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

  // A file that differs; one that could not be read is told apart.
  void Differs(const std::string& name) {
    if (std::find(checked_.unreadable.begin(), checked_.unreadable.end(), name) ==
        checked_.unreadable.end()) {
      checked_.differ.push_back(name);
    }
  }

 private:
  // A file refused for want of permission (a run of root's made it, and was
  // cut off before it gave the file its owner): not changed, only unread.
  void NoteUnreadable(const std::string& name) {
    if (RefusedToThisUser(run_)) checked_.unreadable.push_back(name);
  }

  RunContext& run_;
  int version_;
  Checked& checked_;
};

// Whether the move before `move` that freed its new name was made: the file
// it moved is at that move's new name.
bool EarlierMoveMade(Checker& checker, const View& view, const JournalRecords& records,
                     const Move& move) {
  const Move* freeing = nullptr;
  for (const Move& earlier : records.moves) {
    if (&earlier == &move) break;
    if (earlier.from == move.to) freeing = &earlier;
  }
  return freeing != nullptr && checker.Holds(freeing->to, view.At(freeing->to), freeing->file);
}

// The checks of an undo: the files the run created may be removed (each
// holds what the run was writing, or is not there, or is the file that was
// moved away from that name, back), every file it takes over is as it was,
// and then every move given back (each file under its new name, its old one
// free; or under its old name still).
Checked CheckUndo(RunContext& run, const RunDirectory& here, const JournalRecords& records) {
  Checked checked;
  Checker checker(run, records, checked);
  View view(here);
  for (const Creation& creation : records.created) {
    const Seen seen = view.At(creation.name);
    if (seen.status == nullptr) continue;
    bool original = false;
    for (const Move& move : records.moves) {
      original =
          original || (move.from == creation.name && checker.Holds(creation.name, seen, move.file));
    }
    if (original) continue;
    if (!checker.HoldsCreation(creation.name, seen, creation, false)) {
      checker.Differs(creation.name);
      continue;
    }
    if (IsReadOnly(*seen.status)) checked.readOnly.push_back(creation.name);
    checked.remove.push_back(creation.name);
    view.Remove(creation.name);
  }
  // A file the run takes over stays where it stands until the run is
  // finished: it must be there as it was.
  for (const Adoption& adoption : records.adopted) {
    if (!checker.Holds(adoption.name, view.At(adoption.name), adoption.file)) {
      checker.Differs(adoption.name);
    }
  }
  // The names the plan frees by moving their files away.
  std::set<std::string> freed;
  for (const Move& move : records.moves) freed.insert(move.from);
  for (auto move = records.moves.rbegin(); move != records.moves.rend(); ++move) {
    const Seen from = view.At(move->from);
    const Seen to = view.At(move->to);
    if (checker.Holds(move->from, from, move->file)) {
      // Not made, or given back already. The same bytes at its new name too
      // are the move made and the file put back by someone, or a move cut
      // off between its link and its unlink (a file system that cannot
      // rename without replacing): the copy at the new name goes, and
      // nothing is lost. Where an earlier move freed that name, the file
      // there is that move's concern unless that move was made.
      if (to.status != nullptr && checker.Holds(move->to, to, move->file) &&
          (freed.count(move->to) == 0 || EarlierMoveMade(checker, view, records, *move))) {
        if (IsReadOnly(*to.status)) checked.readOnly.push_back(move->to);
        checked.remove.push_back(move->to);
        view.Remove(move->to);
      }
    } else if (from.status == nullptr && checker.Holds(move->to, to, move->file)) {
      checked.moveBack.push_back(*move);
      view.Move(move->to, move->from);
    } else {
      checker.Differs(from.status != nullptr || to.status == nullptr ? move->from : move->to);
    }
  }
  return checked;
}

// The checks of a finish: every file the run wrote is there as it wrote it,
// and what it set aside is there as it was, or gone already.
Checked CheckFinish(RunContext& run, const RunDirectory& here, const JournalRecords& records) {
  Checked checked;
  Checker checker(run, records, checked);
  View view(here);
  for (const Creation& creation : records.created) {
    if (!checker.HoldsCreation(creation.name, view.At(creation.name), creation, true)) {
      checker.Differs(creation.name);
    }
  }
  auto toRemove = [&](const std::string& name, const KnownFile& file) {
    const Seen seen = view.At(name);
    if (seen.status == nullptr) return;  // removed already
    if (!checker.Holds(name, seen, file)) {
      checker.Differs(name);
      return;
    }
    if (IsReadOnly(*seen.status)) checked.readOnly.push_back(name);
    checked.remove.push_back(name);
  };
  for (const Move& move : records.moves) {
    if (move.setAside) toRemove(move.to, move.file);
  }
  for (const Adoption& adoption : records.adopted) toRemove(adoption.name, adoption.file);
  return checked;
}

// Stops the run, before any change, when the checks found a file that is
// not as they need it.
void RefuseUnlessAgreed(RunContext& run, const Checked& checked, bool lastLeftOut) {
  if (!checked.unreadable.empty()) {
    Refuse(run, checked.unreadable,
           "cannot be read by you, so pagesort cannot tell whether the interrupted run wrote "
           "them (a run of root's that was cut off makes its files root's until it gives them "
           "their owners): run pagesort as root in this directory to put the run right");
  }
  if (!checked.differ.empty()) {
    std::string why =
        "not as the journal of the interrupted run, PAGESORT.JNL, says (changed, removed or put "
        "back since it stopped";
    why += lastLeftOut ? ", or the journal's last record is damaged); " : "); ";
    Refuse(run, checked.differ, why + ByHand(run));
  }
  if (!checked.readOnly.empty()) {
    Refuse(run, checked.readOnly,
           std::string("read-only, so the interrupted run cannot be put right: make ") +
               (checked.readOnly.size() == 1 ? "it" : "them") + " writable (" +
               MakeWritableCommand(run, checked.readOnly) + ") and run pagesort again");
  }
}

// The journal's owner may act on it; so may the directory's owner on one
// of root's (only root can make a file root's, so it is pagesort's own, from
// a run of root's in this directory); and root on one of the directory's
// owner.
void RefuseUnlessOwned(RunContext& run, const platform::FileStatus& journal) {
  const uint32_t user = run.files.FileCurrentUser();
  if (journal.owner == user) return;
  platform::FileStatus directory;
  const bool known = run.files.FileStatusOf(".", directory);
  if (known && user == 0 && journal.owner == directory.owner) return;
  if (known && journal.owner == 0 && user == directory.owner) return;
  Refuse(run, {std::string(kJournalName)},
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
    Refuse(run, {std::string(kJournalName)},
           "is not a file, so it cannot be pagesort's journal: move it away");
  }
  RefuseUnlessOwned(run, *journal);
  // A journal that may not be removed would stop every later run: it is
  // left for the user before anything is changed.
  if (IsReadOnly(*journal)) {
    Refuse(run, {std::string(kJournalName)},
           "read-only, so pagesort could not remove it once done: make it writable (" +
               MakeWritableCommand(run, {std::string(kJournalName)}) + ") and run pagesort again");
  }
  std::string bytes;
  // An empty journal holds nothing to read: a run writes nothing into it
  // before the file is its owner's (one of root's cut off just then may not
  // be readable by the directory's owner).
  if (journal->size > 0 && run.files.FileReadBytes(kJournalName, bytes, kLongestJournal) < 0) {
    if (RefusedToThisUser(run)) {
      Refuse(run, {std::string(kJournalName)},
             "the journal of an interrupted run cannot be read by you (a run of root's made it): "
             "run pagesort as root in this directory to put the run right");
    }
    Refuse(run, {std::string(kJournalName)}, "the journal of an interrupted run cannot be read");
  }
  ParsedJournal parsed = ParseJournal(bytes);
  switch (parsed.reading) {
    case JournalReading::kOurs:
      break;
    case JournalReading::kOlder:
      Refuse(run, {std::string(kJournalName)},
             "the journal of an older version of pagesort, which this one cannot read: finish "
             "it with that version, or see pagesort(1) on putting the files back by hand");
    case JournalReading::kNotOurs:
      Refuse(run, {std::string(kJournalName)},
             "not a journal of pagesort (another program's file?): look at it, and move it away "
             "if it is not pagesort's");
    case JournalReading::kDamaged:
      Refuse(run, {std::string(kJournalName)},
             "the journal of an interrupted run is damaged (a record other than its last fails "
             "its checksum): see pagesort(1) on putting the files back by hand");
  }
  const JournalRecords& records = parsed.records;
  if (parsed.lastLeftOut && !records.planned) {
    // The plan itself fails its checksum. It counts as never written only
    // when the directory shows that the run made no change: its first move,
    // which comes before every other change, is not made.
    const std::optional<Move>& first = parsed.firstMoveLeftOut;
    Checked unused;
    Checker checker(run, records, unused);
    if (!first ||
        !checker.Holds(first->from, Seen{here.Entry(first->from), here.ReadName(first->from)},
                       first->file) ||
        here.Entry(first->to) != nullptr) {
      Refuse(run, {std::string(kJournalName)},
             "the last record of the journal of an interrupted run is damaged, and the "
             "directory shows that the run had begun: pagesort --dry-run shows the commands "
             "that put the files back by hand");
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

namespace {

// The number of the page a run file name stands for (PAGE3.DAT, PPASS3.BAK,
// PAGESORT.B03, ...), and whether it holds a password.
int NumberOf(std::string_view name, bool* password) {
  *password = name.starts_with("PPASS") || name.ends_with(".PAS") ||
              name.starts_with("PAGESORT.P") || name.starts_with("PAGESORT.O");
  int number = 0;
  for (char c : name.substr(name.starts_with("PAGESORT.") ? 10 : 0)) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
    } else if (number > 0) {
      break;
    }
  }
  return number >= kFirstPageNumber && number <= kLastPageNumber ? number : kFirstPageNumber;
}

// The commands of the way back by hand, as the view of the directory goes.
class ByHandCommands {
 public:
  ByHandCommands(RunContext& run, const RunDirectory& here, const JournalRecords& records)
      : run_(run), records_(records), checker_(run, records, unused_), view_(here) {}

  // `partial`: the records are those of a plan that failed its checksum,
  // read as far as its words make items; some may be missing.
  std::vector<std::string> Undo(bool partial) {
    // The files the run was writing are copies of the pages it moved: they
    // go while every one of those is there, under its old name or its new
    // one. Otherwise a page it wrote whole stays a page, and one it was
    // writing is kept under a name of its own. A page file the run had not
    // moved yet stays; anything else at such a name is kept under a name of
    // its own, so that the file moved from there can come back.
    bool everyMovedFileThere = true;
    for (const Move& move : records_.moves) {
      const Seen from = view_.At(move.from);
      const Seen to = view_.At(move.to);
      everyMovedFileThere =
          everyMovedFileThere &&
          ((from.status != nullptr && checker_.Holds(move.from, from, move.file)) ||
           (to.status != nullptr && checker_.Holds(move.to, to, move.file)));
    }
    for (const Creation& creation : records_.created) {
      const Seen seen = view_.At(creation.name);
      if (seen.status == nullptr) continue;
      bool original = false;
      bool notMoved = false;
      for (const Move& move : records_.moves) {
        if (move.from != creation.name) continue;
        original = original || checker_.Holds(creation.name, seen, move.file);
        notMoved = notMoved || view_.At(move.to).status == nullptr;
      }
      if (original) continue;
      if (checker_.HoldsCreation(creation.name, seen, creation, false)) {
        if (everyMovedFileThere) {
          Remove(creation.name);
        } else if (!checker_.HoldsCreation(creation.name, seen, creation, true)) {
          Keep(creation.name,
               "holds part of a page the run was writing, and a file it moved is "
               "missing");
        }
      } else if (!notMoved) {
        Keep(creation.name, "holds neither what the run wrote there nor the file it moved away");
      }
    }
    std::set<std::string> freed;
    for (const Move& move : records_.moves) freed.insert(move.from);
    for (auto move = records_.moves.rbegin(); move != records_.moves.rend(); ++move) {
      const Seen from = view_.At(move->from);
      const Seen to = view_.At(move->to);
      if (from.status != nullptr && checker_.Holds(move->from, from, move->file)) {
        // Not moved, or back already; the same file under the new name too
        // is a copy (or a move cut off between its link and its unlink).
        if (to.status != nullptr && checker_.Holds(move->to, to, move->file) &&
            (freed.count(move->to) == 0 || EarlierMoveMade(checker_, view_, records_, *move))) {
          Remove(move->to);
        }
        continue;
      }
      if (to.status == nullptr) {
        if (from.status == nullptr) {
          lines_.push_back("# " + Shown(run_, move->from) + ": the file the run moved to " +
                           Shown(run_, move->to) + " is under neither name");
        }
        continue;
      }
      if (from.status != nullptr) Keep(move->from, "is not the file the run moved away from there");
      lines_.push_back("mv " + Word(move->to) + " " + Word(move->from));
      view_.Move(move->to, move->from);
    }
    if (partial) GiveBackupsTheirNames();
    Remove(std::string(kJournalName));
    return lines_;
  }

  std::vector<std::string> Finish() {
    // The pages the run wrote stand. What it set aside or took over goes
    // where a page file holds its bytes; anything else is kept under a name
    // no run reads.
    for (const Move& move : records_.moves) {
      if (move.setAside) SetAsideGoes(move.to);
    }
    for (const Adoption& adoption : records_.adopted) SetAsideGoes(adoption.name);
    Remove(std::string(kJournalName));
    return lines_;
  }

 private:
  std::string Word(const std::string& name) { return CommandNames(run_, {name}); }

  // What the plan's lost items did, as the names show it: an empty page
  // file that no record names is one the run had begun (it holds nothing);
  // a backup that no record names, without its page, is a page moved there,
  // given its name back (as a run would take it), with the password backup
  // beside it.
  void GiveBackupsTheirNames() {
    std::set<std::string> named;
    for (const Move& move : records_.moves) named.insert({move.from, move.to});
    for (const Adoption& adoption : records_.adopted) named.insert(adoption.name);
    for (const Creation& creation : records_.created) named.insert(creation.name);
    for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
      for (const std::string& page : {PageDataName(n), PagePasswordName(n)}) {
        const Seen seen = view_.At(page);
        if (named.count(page) == 0 && IsRegular(seen.status) && seen.status->size == 0) {
          Remove(page);
        }
      }
    }
    for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
      for (const auto& [backup, page] : {std::pair{PageBackupName(n), PageDataName(n)},
                                         std::pair{PasswordBackupName(n), PagePasswordName(n)}}) {
        if (named.count(backup) != 0 || view_.At(backup).status == nullptr ||
            view_.At(page).status != nullptr) {
          continue;
        }
        lines_.push_back("mv " + Word(backup) + " " + Word(page));
        view_.Move(backup, page);
      }
    }
  }

  void Remove(const std::string& name) {
    if (view_.At(name).status == nullptr) return;
    lines_.push_back("rm " + Word(name));
    view_.Remove(name);
  }

  // Moves the file at `name` to the first free name of a kept copy.
  void Keep(const std::string& name, const std::string& why) {
    bool password = false;
    const int number = NumberOf(name, &password);
    for (int variant = 0; variant < kKeptCopyVariants; ++variant) {
      const std::string kept = KeptCopyName(number, password, variant);
      if (view_.At(kept).status != nullptr) continue;
      lines_.push_back("# " + Shown(run_, name) + " " + why + ": it is kept as " +
                       Shown(run_, kept));
      lines_.push_back("mv " + Word(name) + " " + Word(kept));
      view_.Move(name, kept);
      return;
    }
    lines_.push_back("# " + Shown(run_, name) + " " + why +
                     ": move it away, to a name of your own, before the next command");
  }

  // Whether a page file of the directory as the commands leave it holds the
  // bytes of the file at `name`.
  bool HeldByAPage(const std::string& name) {
    const Seen seen = view_.At(name);
    if (!IsRegular(seen.status)) return false;
    const uint64_t block = ContentBlockFor(seen.status->size);
    FileContent content;
    platform::FileStatus opened;
    if (!ContentOf(run_, seen.readName, block, &content, &opened)) return false;
    for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
      for (const std::string& page : {PageDataName(n), PagePasswordName(n)}) {
        const Seen other = view_.At(page);
        if (page == name || !IsRegular(other.status) || other.status->size != seen.status->size) {
          continue;
        }
        FileContent held;
        if (ContentOf(run_, other.readName, block, &held, &opened) && held == content) return true;
      }
    }
    return false;
  }

  void SetAsideGoes(const std::string& name) {
    if (view_.At(name).status == nullptr) return;
    if (HeldByAPage(name)) {
      Remove(name);
    } else {
      Keep(name, "holds bytes that no page file holds");
    }
  }

  RunContext& run_;
  const JournalRecords& records_;
  Checked unused_;
  Checker checker_;
  View view_;
  std::vector<std::string> lines_;
};

}  // namespace

std::vector<std::string> CommandsByHand(RunContext& run, const RunDirectory& here) {
  const platform::FileStatus* journal = here.Entry(std::string(kJournalName));
  if (journal == nullptr || journal->type != platform::FileStatus::Type::kRegular) return {};
  std::string bytes;
  if (run.files.FileReadBytes(here.ReadName(std::string(kJournalName)), bytes, kLongestJournal) <
      0) {
    return {};
  }
  const ParsedJournal parsed = ParseJournal(bytes);
  if (parsed.reading != JournalReading::kOurs) return {};
  // A plan that fails its checksum is taken as its words stand: the
  // commands check every file before they name it.
  const bool partial = !parsed.records.planned && parsed.planLeftOut.has_value();
  const JournalRecords& records = partial ? *parsed.planLeftOut : parsed.records;
  if (!records.planned) {
    // Nothing planned: the run changed nothing. A plan whose words make
    // none is read by no command.
    if (parsed.lastLeftOut) return {};
    return {"rm " + CommandNames(run, {std::string(kJournalName)})};
  }
  ByHandCommands commands(run, here, records);
  // A commit that fails its checksum may not have been reached: putting
  // back is right whether it was or not (the pages written are copies).
  if (records.committed && !parsed.lastLeftOut) return commands.Finish();
  return commands.Undo(partial);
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
      StopAfterFileError(run, move.to, "cannot be given back its name " + Shown(run, move.from));
    }
  }
  journal.RecoveryStepsDone(plan.finished);
  // The steps are on the device before the journal goes: a file system
  // that does not keep its changes in order could otherwise keep the
  // journal's removal and lose a step.
  SyncRunDirectory(run);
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
