#include "sortrun/rewrite.h"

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

void AddMove(RunPlan& plan, const FoundFile& file, std::string to, bool setAside) {
  plan.records.moves.push_back(Move{file.name, std::move(to), IdentityOf(file.status), setAside});
}

void AddFile(RunPlan& plan, PlannedFile file) {
  std::string bytes;
  for (const std::string& line : file.lines) bytes += line + "\r\n";
  plan.records.created.push_back(CreationOf(file.name, bytes));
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
    for (const std::string& name : inTheWay) spelt.push_back(here.Spelling(name));
    Refuse(run, NameList(spelt),
           "in the way of the run, which needs the name for a file of its own (a page data file "
           "it did not take, a directory, another program's file?): move it away and run "
           "pagesort again");
  }
  if (!readOnly.empty()) {
    Refuse(run, NameList(readOnly),
           "read-only, so pagesort could not remove the old copy once the run is done: make them "
           "writable (chmod u+w " +
               NameList(readOnly, /*forCommand=*/true) + ") and run pagesort again");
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

// Moves the old backups beside page `page` aside.
void SetOldBackupsAside(RunPlan& plan, const LoadedPage& page) {
  if (page.oldPasswordBackup.present()) {
    AddMove(plan, page.oldPasswordBackup, OldPasswordBackupName(page.number), true);
  }
  if (page.oldBackup.present()) AddMove(plan, page.oldBackup, OldBackupName(page.number), true);
}

void CommitDirectory(RunContext& run) {
  run.files.FileCommitDirectory(PageDataName(1));
  if (run.files.FileErrorNumber() != 0) {
    StopAfterFileError(run, ".", "the directory cannot be written through to the disk");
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

// Makes the changes of `plan` up to its commit (nothing at all for an empty
// plan), printing the rows of the files it writes.
void MakeChanges(RunContext& run, const RunPlan& plan, PlanKind kind, RunJournal& journal) {
  if (plan.empty()) return;
  journal.Begin(plan.records, kind);
  for (const Move& move : plan.records.moves) {
    run.files.FileRename(move.from, move.to);
    if (run.files.FileErrorNumber() != 0) {
      StopAfterFileError(run, move.from, "cannot be moved to " + move.to);
    }
    journal.NoteMoved(move);
  }

  if (!plan.files.empty()) {
    // The moves are on the device before a file is created under a name
    // they freed: a power cut could otherwise leave a user's file there and
    // the journal's creation of that name.
    CommitDirectory(run);
    // Every file is written before any is flushed to the device, so that the
    // file system can write them out together; each stays open on a channel
    // of its own until then.
    int channel = 0;
    for (const PlannedFile& file : plan.files) {
      ++channel;
      if (!file.row.empty()) run.console.PrintLine(file.row);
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
    CommitDirectory(run);
  }

  // From here the run is done: nothing is undone.
  journal.Commit();
}

}  // namespace

RunPlan SortedPlan(RunContext& run, const RunDirectory& here, const PageTable& table,
                   const LoadedPages& loaded) {
  RunPlan plan;
  std::set<std::string> moved;
  for (const LoadedPage& page : loaded.pages) {
    const int n = page.number;
    if (page.recovered) {
      // Taken over where it stands: nothing of this number moves.
      plan.records.adopted.push_back({page.data.name, IdentityOf(page.data.status)});
      if (page.password.present()) {
        plan.records.adopted.push_back({page.password.name, IdentityOf(page.password.status)});
      }
      continue;
    }
    SetOldBackupsAside(plan, page);
    if (page.password.present()) AddMove(plan, page.password, PasswordBackupName(n), true);
    AddMove(plan, page.data, PageBackupName(n), true);
    moved.insert(page.password.name);
    moved.insert(page.data.name);
  }

  // The files, in the order written.
  for (int k = 1; k <= table.pageCount; ++k) {
    const std::string t = PageNumberText(k);
    // The page whose content position k holds now.
    const LoadedPage& source = loaded.pages[table.loadedAs[k - 1] - 1];
    const std::string& password = table.password[k - 1];
    if (!password.empty()) {
      PlannedFile file{PagePasswordName(k), {password}, {}, "Re-Writing PAGE" + t + ".PAS file."};
      const platform::FileStatus* existing = here.Entry(file.name);
      if (existing != nullptr && moved.count(file.name) == 0 &&
          existing->type == platform::FileStatus::Type::kRegular) {
        // A password file without page is replaced: it is set aside, and
        // the new one keeps its owner and its owner's permission bits only.
        AddMove(plan, FoundFile{file.name, *existing, file.name}, ReplacedPasswordName(k), true);
        file.ownership =
            platform::Ownership{true, existing->owner, existing->group, existing->mode & 0700};
      } else {
        const platform::FileStatus& own = source.password.status;
        file.ownership = platform::Ownership{true, own.owner, own.group, 0600};
      }
      AddFile(plan, std::move(file));
    }
    AddFile(plan, PlannedFile{PageDataName(k),
                              {table.lines[k - 1].begin(), table.lines[k - 1].end()},
                              OwnershipOf(source.data.status),
                              "Re-Writing PAGE" + t + ".DAT file."});
  }
  CheckPlan(run, here, plan, PresentNames(here));
  return plan;
}

RunPlan RestorePlan(RunContext& run, const RunDirectory& here, const LoadedPages& loaded) {
  RunPlan plan;
  if (loaded.pages.empty()) return plan;
  const LoadedPage& page = loaded.pages.front();
  const int n = page.number;
  if (!page.recovered) {
    SetOldBackupsAside(plan, page);
    if (page.completed) {
      // The completed page takes the page's place; the page as it was goes
      // once that is done.
      AddMove(plan, page.data, PageBackupName(n), true);
      AddFile(plan, PlannedFile{PageDataName(n), LinesOf(*page.completed),
                                OwnershipOf(page.data.status), ""});
    }
  } else {
    // The password file first: a page data file found beside a password
    // backup would make the next run take the backup for an old one.
    if (page.password.present()) AddMove(plan, page.password, PagePasswordName(n), false);
    if (page.completed) {
      plan.records.adopted.push_back({page.data.name, IdentityOf(page.data.status)});
      AddFile(plan, PlannedFile{PageDataName(n), LinesOf(*page.completed),
                                OwnershipOf(page.data.status), ""});
    } else {
      AddMove(plan, page.data, PageDataName(n), false);
    }
  }
  CheckPlan(run, here, plan, PresentNames(here));
  return plan;
}

RunPlan RewritePages(RunContext& run, const RunDirectory& here, const PageTable& table,
                     const LoadedPages& loaded, RunJournal& journal) {
  RunPlan plan = SortedPlan(run, here, table, loaded);
  MakeChanges(run, plan, PlanKind::kSort, journal);
  return plan;
}

void DeleteBackups(RunContext& run, const RunPlan& plan, RunJournal& journal) {
  if (plan.empty()) return;
  for (const Move& move : plan.records.moves) {
    if (move.setAside) RemoveOnceDone(run, move.to);
  }
  for (const Adoption& adoption : plan.records.adopted) RemoveOnceDone(run, adoption.name);
  journal.Remove();
}

void RestoreBackups(RunContext& run, const RunDirectory& here, const LoadedPages& loaded,
                    RunJournal& journal) {
  RunPlan plan = RestorePlan(run, here, loaded);
  MakeChanges(run, plan, PlanKind::kRestore, journal);
  DeleteBackups(run, plan, journal);
}

}  // namespace sortrun
