#include "sortrun/rewrite.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_names.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

// A page data file takes the owner, group and mode of the page whose
// content it holds.
platform::Ownership OwnershipOf(const platform::FileStatus& status) {
  return platform::Ownership{true, status.owner, status.group, status.mode & 0777};
}

std::string BytesOf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The content of `bytes` as the journal knows a file of that length.
FileContent ContentOfBytes(std::string_view bytes) {
  BlockSums sums(ContentBlockFor(bytes.size()));
  sums.Add(bytes);
  return sums.Finish();
}

void Note(RunPlan& plan, std::string name, std::string what) {
  plan.notes.push_back(PlanNote{std::move(name), std::move(what)});
}

// A move of a file the run has read, or reads now.
void AddMove(RunContext& run, RunPlan& plan, FoundFile& file, std::string to, bool setAside) {
  const FileContent& content = Know(run, file);
  plan.records.moves.push_back(Move{file.name, std::move(to), KnownFile{content, {}}, setAside});
  plan.watched.push_back(WatchedFile{file.name, file.read, content});
}

void AddAdoption(RunContext& run, RunPlan& plan, FoundFile& file) {
  const FileContent& content = Know(run, file);
  plan.records.adopted.push_back(Adoption{file.name, KnownFile{content, {}}});
  plan.watched.push_back(WatchedFile{file.name, file.read, content});
}

void AddFile(RunPlan& plan, PlannedFile file) {
  if (!file.unchanged) plan.records.created.push_back(CreationOf(file.name, BytesOf(file.lines)));
  plan.files.push_back(std::move(file));
}

// The lines of bytes that end in CR LF: written back line by line, they are
// the same bytes.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Stops the run before any change when the plan cannot be made as it stands:
// a name it moves a file to, or creates a file under, is taken (after the
// moves before it); or a file it would remove once done is read-only.
void CheckPlan(RunContext& run, const RunDirectory& here, const RunPlan& plan,
               const std::vector<std::string>& present) {
  std::set<std::string> taken(present.begin(), present.end());
  std::vector<std::string> inTheWay;
  std::vector<std::string> readOnly;
  for (const Move& move : plan.records.moves) {
    if (taken.count(move.to) != 0) inTheWay.push_back(move.to);
    taken.erase(move.from);
    taken.insert(move.to);
    if (move.setAside && IsReadOnly(*here.Entry(move.from))) readOnly.push_back(move.from);
  }
  for (const Adoption& adoption : plan.records.adopted) {
    if (IsReadOnly(*here.Entry(adoption.name))) readOnly.push_back(adoption.name);
  }
  for (const Creation& creation : plan.records.created) {
    if (taken.count(creation.name) != 0) inTheWay.push_back(creation.name);
  }
  if (!inTheWay.empty()) {
    std::vector<std::string> spelt;
    for (const std::string& name : inTheWay) {
      spelt.push_back(here.Entry(name) != nullptr ? here.Spelling(name) : name);
    }
    Refuse(run, spelt,
           "in the way of the run, which needs the name for a file of its own (a page data file "
           "it did not take, a directory, another program's file?): move it away and run "
           "pagesort again");
  }
  // A directory the user may not change stops the run here, as its journal
  // would; so does a name the system will not let the run change (an
  // immutable file, another user's in a sticky directory), rather than at
  // its move. A read-only file may be moved; the rule below decides where it
  // may be removed. Each file is asked for where it stands now (after a
  // crash, a dry run plans on the names the recovery would give back).
  if (!plan.empty() && !run.files.FileMayChange(".")) {
    StopAfterFileError(run, std::string(kJournalName), "the journal cannot be written");
  }
  for (const Move& move : plan.records.moves) {
    if (!IsReadOnly(*here.Entry(move.from)) && !run.files.FileMayChange(here.ReadName(move.from))) {
      StopAfterFileError(run, move.from, "cannot be moved to " + Shown(run, move.to));
    }
  }
  for (const Adoption& adoption : plan.records.adopted) {
    if (!IsReadOnly(*here.Entry(adoption.name)) &&
        !run.files.FileMayChange(here.ReadName(adoption.name))) {
      StopAfterFileError(run, adoption.name, "cannot be removed");
    }
  }
  if (!readOnly.empty()) {
    Refuse(run, readOnly,
           std::string("read-only, so pagesort could not remove the old copy once the run is "
                       "done: make ") +
               (readOnly.size() == 1 ? "it" : "them") + " writable (" +
               MakeWritableCommand(run, readOnly) + ") and run pagesort again");
  }
}

// The run's names that `here` holds, for CheckPlan.
std::vector<std::string> PresentNames(const RunDirectory& here) {
  std::vector<std::string> names;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    for (const std::string& name :
         {PageDataName(n), PagePasswordName(n), PageBackupName(n), PasswordBackupName(n),
          OldBackupName(n), OldPasswordBackupName(n), ReplacedPasswordName(n)}) {
      if (here.Entry(name) != nullptr) names.push_back(name);
    }
  }
  return names;
}

// Whether `content` is that of a file the run leaves: one it writes, or one
// it leaves as it is. (Contents of the same length have the same blocks.)
bool KeptElsewhere(const std::vector<FileContent>& kept, const FileContent& content) {
  for (const FileContent& file : kept) {
    if (file == content) return true;
  }
  return false;
}

// The first name of the copies kept of page `number`'s backups that is free.
std::string FreeKeptName(RunContext& run, const std::string& backup, int number, bool password) {
  for (int variant = 0; variant < kKeptCopyVariants; ++variant) {
    std::string name = KeptCopyName(number, password, variant);
    platform::FileStatus status;
    if (!run.files.FileStatusOf(name, status)) {
      if (run.files.FileErrorNumber() == runtime::kFileNotFound) return name;
      StopAfterFileError(run, name, "cannot tell whether the file is there");
    }
  }
  Refuse(run, {backup},
         "a backup left from before, which pagesort keeps as " + KeptCopyName(number, password, 0) +
             " (or .OL1 to .OL9), but all those names are taken: move some of them away and "
             "run pagesort again");
}

// An old backup beside page `number`: its bytes are those of a file the run
// leaves (it goes, set aside under `asideName` until the run is done), or
// they are not, and it is a copy of the user's own: kept under a name no run
// reads.
void HandleOldBackup(RunContext& run, RunPlan& plan, FoundFile& backup, int number, bool password,
                     const std::string& asideName, const std::vector<FileContent>& kept) {
  if (!backup.present()) return;
  const FileContent& content = Know(run, backup);
  const char* what = password ? "a password backup left from before" : "a backup left from before";
  if (KeptElsewhere(kept, content)) {
    AddMove(run, plan, backup, asideName, true);
    Note(plan, backup.name,
         std::string(what) + ", whose bytes a page file holds: it would be removed");
    return;
  }
  std::string keptAs = FreeKeptName(run, backup.name, number, password);
  Note(plan, backup.name,
       std::string(what) + ", unlike every file the run leaves: it would be kept as " + keptAs);
  AddMove(run, plan, backup, std::move(keptAs), false);
}

const WatchedFile* WatchedAs(const RunPlan& plan, const std::string& name) {
  for (const WatchedFile& file : plan.watched) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

enum class Holding : uint8_t {
  kAsRead,   // the file holds what the run read of it
  kChanged,  // it holds something else
  kGone,     // nothing is there
};

// Whether the file now at `name` still holds what the run read of it
// (`watched`; nothing to hold for a file the run did not read): by its
// status where the file system keeps fine times (the same file, size and
// time of change), else, and when the status differs, by its bytes. A look
// that fails is tried once more, then ends the run.
Holding StillHolds(RunContext& run, const std::string& name, const WatchedFile* watched) {
  if (watched == nullptr) return Holding::kAsRead;
  const WatchedFile& file = *watched;
  for (int attempt = 0;; ++attempt) {
    platform::FileStatus now;
    if (!run.files.FileStatusOf(name, now)) {
      if (run.files.FileErrorNumber() == runtime::kFileNotFound) return Holding::kGone;
      if (attempt == 0) continue;
      StopAfterFileError(run, name, "cannot tell whether the file is as pagesort read it");
    }
    const platform::FileStatus& read = file.read;
    const bool fineTimes = KeepsFineTimes(read);
    if (fineTimes && now.type == platform::FileStatus::Type::kRegular &&
        now.device == read.device && now.inode == read.inode && now.size == read.size &&
        now.modified == read.modified) {
      return Holding::kAsRead;
    }
    if (now.type != platform::FileStatus::Type::kRegular || now.size != file.content.size) {
      return Holding::kChanged;
    }
    FileContent content;
    platform::FileStatus opened;
    if (ContentOf(run, name, ContentBlockFor(file.content.size), &content, &opened)) {
      return content == file.content ? Holding::kAsRead : Holding::kChanged;
    }
    // Replaced between the look and the read: not the file the run read.
    if (run.files.FileWasReplaced()) return Holding::kChanged;
    if (attempt > 0) {
      StopAfterFileError(run, name, "cannot tell whether the file is as pagesort read it");
    }
  }
}

// Removes a file the plan set aside or took over; one that stays ends the
// run, whose journal then stays for the next run to finish.
void RemoveOnceDone(RunContext& run, const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    run.files.FileDelete(name);
    if (run.files.FileErrorNumber() == 0 || run.files.FileErrorNumber() == runtime::kFileNotFound) {
      return;
    }
  }
  StopAfterFileError(run, name, "cannot be removed");
}

// Makes the changes of `plan` up to its commit, printing the rows of the
// files it writes (and of those it leaves as they are). An empty plan
// changes nothing and writes no journal.
void MakeChanges(RunContext& run, const RunPlan& plan, PlanKind kind, RunJournal& journal) {
  if (!plan.empty()) journal.Begin(plan.records, kind);
  for (const Move& move : plan.records.moves) {
    // Nobody else's change is lost: a file changed since the load stops
    // the run, with every move made so far given back.
    if (StillHolds(run, move.from, WatchedAs(plan, move.from)) != Holding::kAsRead) {
      StopForChange(run, move.from);
    }
    run.files.FileRename(move.from, move.to);
    if (run.files.FileErrorNumber() != 0) {
      StopAfterFileError(run, move.from, "cannot be moved to " + Shown(run, move.to));
    }
    journal.NoteMoved(move);
  }

  if (!plan.records.created.empty()) {
    // The moves are on the device before a file is created under a name
    // they freed: a power cut could otherwise leave a user's file there and
    // the journal's creation of that name.
    SyncRunDirectory(run);
  }
  // Every file is written before any is flushed to the device, so that the
  // file system can write them out together; each stays open on a channel
  // of its own until then.
  int channel = 0;
  for (const PlannedFile& file : plan.files) {
    if (!file.row.empty()) run.console.PrintLine(file.row);
    if (file.unchanged) continue;
    ++channel;
    const bool password = file.name.ends_with(".PAS");
    CreateRunFile(run, file.name, channel, file.ownership,
                  password ? "the password file" : "the page data file",
                  [&] { journal.NoteCreated(file.name); });
    for (const std::string& line : file.lines) run.channels.WriteLine(channel, line);
  }
  for (int number = 1; number <= channel; ++number) {
    run.channels.CommitFile(number);
    run.channels.CloseFile(number);
  }
  if (plan.empty()) return;
  SyncRunDirectory(run);

  // From here the run is done: nothing is undone.
  journal.Commit();
}

}  // namespace

RunPlan SortedPlan(RunContext& run, const RunDirectory& here, const PageTable& table,
                   LoadedPages& loaded) {
  RunPlan plan;
  // The files, in the order of their rows: each written, or left as it is
  // when the page keeps its number and the file holds its bytes already.
  std::set<std::string> staying;
  std::vector<FileContent> kept;
  for (int k = 1; k <= table.pageCount; ++k) {
    const std::string t = PageNumberText(k);
    // The page whose content position k holds now.
    LoadedPage& source = loaded.pages[table.loadedAs[k - 1] - 1];
    const bool sameNumber = source.number == k && !source.recovered;
    const std::string& password = table.password[k - 1];
    if (!password.empty()) {
      PlannedFile file{PagePasswordName(k), {password}, {}, "Re-Writing PAGE" + t + ".PAS file."};
      // A password file is its password's owner's alone.
      const platform::FileStatus& own = source.password.status;
      file.ownership = platform::Ownership{true, own.owner, own.group, own.mode & 0700};
      FileContent content = ContentOfBytes(BytesOf(file.lines));
      file.unchanged =
          sameNumber && source.password.present() && Know(run, source.password) == content;
      if (file.unchanged) staying.insert(source.password.name);
      kept.push_back(std::move(content));
      AddFile(plan, std::move(file));
    }
    PlannedFile data{PageDataName(k),
                     {table.lines[k - 1].begin(), table.lines[k - 1].end()},
                     OwnershipOf(source.data.status),
                     "Re-Writing PAGE" + t + ".DAT file."};
    FileContent content = ContentOfBytes(BytesOf(data.lines));
    data.unchanged = sameNumber && Know(run, source.data) == content;
    if (data.unchanged) {
      staying.insert(source.data.name);
      Note(plan, source.data.name,
           "already page " + t + " with these very bytes: it would be left as it is");
    }
    kept.push_back(std::move(content));
    AddFile(plan, std::move(data));
  }

  // The moves, page by page in the order of their numbers: the old backups
  // beside a page first, which free its backup names, then its own files.
  std::set<std::string> moved;
  for (LoadedPage& page : loaded.pages) {
    const int n = page.number;
    if (page.recovered) {
      // Taken over where it stands: nothing of this number moves.
      AddAdoption(run, plan, page.data);
      Note(plan, page.data.name,
           "a backup without its page (left by a run that was cut off): it would be taken as "
           "page " +
               PageNumberText(n) + ", and removed once the pages are sorted");
      if (page.password.present()) {
        AddAdoption(run, plan, page.password);
        Note(plan, page.password.name,
             "the password backup of " + page.data.name +
                 ": it would be taken as that page's password, and removed once the pages are "
                 "sorted");
      }
      continue;
    }
    HandleOldBackup(run, plan, page.oldPasswordBackup, n, true, OldPasswordBackupName(n), kept);
    HandleOldBackup(run, plan, page.oldBackup, n, false, OldBackupName(n), kept);
    if (page.password.present() && staying.count(page.password.name) == 0) {
      AddMove(run, plan, page.password, PasswordBackupName(n), true);
      moved.insert(page.password.name);
    }
    if (staying.count(page.data.name) == 0) {
      AddMove(run, plan, page.data, PageBackupName(n), true);
      moved.insert(page.data.name);
    }
  }

  // A password backup alone at a number that had no page and gets one: the
  // next run would take it for an old backup beside that page, so this one
  // handles it as such, and leaves a menu the next run does not change.
  for (int k = 1; k <= table.pageCount; ++k) {
    const bool hadPage = std::any_of(loaded.pages.begin(), loaded.pages.end(),
                                     [k](const LoadedPage& page) { return page.number == k; });
    const std::string name = PasswordBackupName(k);
    if (hadPage || !here.Exists(name)) continue;
    FoundFile alone = Found(here, name);
    HandleOldBackup(run, plan, alone, k, true, OldPasswordBackupName(k), kept);
  }

  // A password file without page at a number whose new page has a password
  // is replaced: it is set aside until the run is done.
  for (int k = 1; k <= table.pageCount; ++k) {
    if (table.password[k - 1].empty()) continue;
    const std::string name = PagePasswordName(k);
    if (here.Exists(name) && moved.count(name) == 0 && staying.count(name) == 0) {
      FoundFile orphan = Found(here, name);
      AddMove(run, plan, orphan, ReplacedPasswordName(k), true);
      Note(plan, name,
           "a password file without its page: the new page " + PageNumberText(k) +
               "'s password replaces it");
    }
  }
  CheckPlan(run, here, plan, PresentNames(here));
  return plan;
}

RunPlan RestorePlan(RunContext& run, const RunDirectory& here, LoadedPages& loaded) {
  RunPlan plan;
  if (loaded.pages.empty()) return plan;
  LoadedPage& page = loaded.pages.front();
  const int n = page.number;
  if (!page.recovered) {
    // What the page leaves: its password file, and its page data file as it
    // is or as it is completed.
    std::vector<FileContent> kept;
    kept.push_back(page.completed ? ContentOfBytes(*page.completed) : Know(run, page.data));
    if (page.password.present()) kept.push_back(Know(run, page.password));
    HandleOldBackup(run, plan, page.oldPasswordBackup, n, true, OldPasswordBackupName(n), kept);
    HandleOldBackup(run, plan, page.oldBackup, n, false, OldBackupName(n), kept);
    if (page.completed) {
      // The completed page takes the page's place; the page as it was goes
      // once that is done.
      AddMove(run, plan, page.data, PageBackupName(n), true);
      AddFile(plan, PlannedFile{PageDataName(n), LinesOf(*page.completed),
                                OwnershipOf(page.data.status), "", false});
      Note(plan, page.data.name, "a short page: it would be completed to 20 entries");
    }
  } else {
    // The password file first: a page data file found beside a password
    // backup would make the next run take the backup for an old one.
    if (page.password.present()) {
      AddMove(run, plan, page.password, PagePasswordName(n), false);
      Note(plan, page.password.name,
           "the password backup of " + page.data.name + ": it would get its name " +
               PagePasswordName(n) + " back");
    }
    if (page.completed) {
      AddAdoption(run, plan, page.data);
      AddFile(plan, PlannedFile{PageDataName(n), LinesOf(*page.completed),
                                OwnershipOf(page.data.status), "", false});
    } else {
      AddMove(run, plan, page.data, PageDataName(n), false);
    }
    Note(plan, page.data.name,
         "a backup without its page (left by a run that was cut off): it would get its page "
         "name back");
  }
  CheckPlan(run, here, plan, PresentNames(here));
  return plan;
}

RunPlan RewritePages(RunContext& run, const RunDirectory& here, const PageTable& table,
                     LoadedPages& loaded, RunJournal& journal) {
  RunPlan plan = SortedPlan(run, here, table, loaded);
  MakeChanges(run, plan, PlanKind::kSort, journal);
  return plan;
}

void DeleteBackups(RunContext& run, const RunPlan& plan, RunJournal& journal) {
  if (plan.empty()) return;
  // A file someone changed since the load is not removed: their change is
  // kept, and told.
  std::vector<std::string> changed;
  auto remove = [&](const std::string& name, const std::string& watched) {
    switch (StillHolds(run, name, WatchedAs(plan, watched))) {
      case Holding::kAsRead:
        RemoveOnceDone(run, name);
        break;
      case Holding::kChanged:
        changed.push_back(name);
        break;
      case Holding::kGone:
        break;  // removed already
    }
  };
  for (const Move& move : plan.records.moves) {
    if (move.setAside) remove(move.to, move.from);
  }
  for (const Adoption& adoption : plan.records.adopted) remove(adoption.name, adoption.name);
  journal.Remove();
  if (!changed.empty()) {
    Refuse(run, changed,
           "changed while pagesort was working (edited or replaced by someone else), so it was "
           "not removed: it is kept as it is");
  }
}

void RestoreBackups(RunContext& run, const RunDirectory& here, LoadedPages& loaded,
                    RunJournal& journal) {
  RunPlan plan = RestorePlan(run, here, loaded);
  MakeChanges(run, plan, PlanKind::kRestore, journal);
  DeleteBackups(run, plan, journal);
}

}  // namespace sortrun
