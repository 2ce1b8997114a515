#include "sortrun/rewrite.h"

#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_files.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

// A page data file gets the usual mode; a password file is for its owner
// only. Both less the umask.
constexpr uint32_t kPageFileMode = 0666;
constexpr uint32_t kPasswordFileMode = 0600;
// A password file is one line: anything longer is not carried, but the
// whole file is kept aside before it is overwritten.
constexpr size_t kLongestKeptFile = 1 << 20;

// One file of the rewrite.
struct PlannedFile {
  std::string name;
  const std::string* password = nullptr;                          // a password file's line
  const std::array<std::string, kLinesPerPage>* lines = nullptr;  // a page's lines
  std::string row;                                                // "Re-Writing ... file."
  bool kept = false;  // a password file without page, overwritten in place
};

void CommitDirectory(RunContext& run) {
  run.files.FileCommitDirectory(PageDataName(1));
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(".", "the directory cannot be written through to the disk");
    run.ending.FatalError(ReportableFileError(run));
  }
}

void RenameBack(RunContext& run, const std::string& from, const std::string& to) {
  run.files.FileRename(from, to);
  if (run.files.FileErrorNumber() != 0) {
    run.ending.NoteFailure(from, "cannot be given back its name " + to);
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
}

}  // namespace

void RewritePages(RunContext& run, const PageTable& table, RunJournal& journal) {
  // The plan: every file in the order written, and the password files
  // without page that are overwritten, with their bytes.
  std::vector<PlannedFile> files;
  std::vector<std::string> created;
  std::vector<KeptOriginal> kept;
  std::vector<std::string> keptBytes;
  const DirectoryNames here(run);
  for (int k = 1; k <= table.pageCount; ++k) {
    std::string t = PageNumberText(k);
    const std::string& password = table.password[k - 1];
    if (!password.empty()) {
      PlannedFile file{PagePasswordName(k), &password, nullptr,
                       "Re-Writing PAGE" + t + ".PAS file."};
      // A password file that is there already (one without a page) is
      // overwritten and keeps its mode; its bytes are kept aside first.
      if (here.Exists(file.name)) {
        std::string bytes;
        if (run.files.FileReadBytes(file.name, bytes, kLongestKeptFile) < 0) {
          run.ending.NoteFailure(file.name, "cannot be read to keep a copy of it");
          run.ending.FatalError(ReportableFileError(run));
        }
        // Its copy's name must be free, as every name the run creates.
        if (here.Exists(KeptCopyName(k))) {
          run.ending.NoteFailure(KeptCopyName(k),
                                 "a file that is not the run's has the name of a copy");
          run.ending.FatalError(runtime::kPathFileAccessError);
        }
        kept.push_back(
            {file.name, KeptCopyName(k), static_cast<uint32_t>(bytes.size()), Checksum(bytes)});
        keptBytes.push_back(std::move(bytes));
        file.kept = true;
      } else {
        created.push_back(file.name);
      }
      files.push_back(std::move(file));
    }
    PlannedFile page{PageDataName(k), nullptr, &table.lines[k - 1],
                     "Re-Writing PAGE" + t + ".DAT file."};
    // Every page loaded is under its backup names now: a page data file here
    // is one that this run did not move, and it is not overwritten.
    if (here.Exists(page.name)) {
      run.ending.NoteFailure(page.name, "a page data file that the run did not move is in the way");
      run.ending.FatalError(runtime::kPathFileAccessError);
    }
    created.push_back(page.name);
    files.push_back(std::move(page));
  }

  // The load's moves are on the device before a file is created under a name
  // they freed: a power cut could otherwise leave a user's file there and a
  // recorded creation, which the undo would delete.
  CommitDirectory(run);
  journal.RecordWrite(created, kept);
  for (size_t i = 0; i < kept.size(); ++i) {
    run.files.FileWriteBytes(kept[i].copy, keptBytes[i], fileutil::WriteDisposition::kNewFile,
                             kPasswordFileMode);
    // A copy that was created is the run's even when writing it failed;
    // one refused because its name is taken never was.
    int16_t error = run.files.FileErrorNumber();
    if (error != runtime::kFileAlreadyExists) journal.NoteKept(kept[i]);
    if (error != 0) {
      run.ending.NoteFailure(kept[i].copy, "the copy of a password file cannot be written");
      run.ending.FatalError(ReportableFileError(run));
    }
  }
  // The copies' names, likewise, before the files they keep are overwritten.
  if (!kept.empty()) CommitDirectory(run);

  // Every file is written before any is flushed to the device, so that the
  // file system can write them out together; each stays open on a channel of
  // its own until then.
  int channel = 0;
  for (const PlannedFile& file : files) {
    ++channel;
    run.console.PrintLine(file.row);
    if (file.kept) {
      run.channels.OpenFile(file.name, channel, textio::WriteMode);
    } else {
      CreateRunFile(run, file.name, channel,
                    file.password != nullptr ? kPasswordFileMode : kPageFileMode,
                    file.password != nullptr ? "the password file" : "the page data file", journal,
                    &RunJournal::NoteCreated);
    }
    if (file.password != nullptr) {
      run.channels.WriteLine(channel, *file.password);
    } else {
      for (const std::string& line : *file.lines) {
        run.channels.WriteLine(channel, line);
      }
    }
  }
  for (int number = 1; number <= channel; ++number) {
    run.channels.CommitFile(number);
    run.channels.CloseFile(number);
  }
  CommitDirectory(run);
}

void DeleteBackups(RunContext& run, RunJournal& journal) {
  // A deletion that fails is tried once more: the run is complete, and the
  // journal stays for the next run only when a backup really stays.
  if (!FinishRun(run, journal.Records()) && !FinishRun(run, journal.Records())) {
    run.ending.NoteFailure(kJournalName, "a backup of the run cannot be removed");
    run.ending.SetFilesOutcome(
        "the pages are sorted; run pagesort again to remove the backups that are left");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  journal.Remove();
}

void RestoreBackups(RunContext& run, const LoadedPages& loaded, RunJournal& journal) {
  // The moves of a page taken over as it stood are recorded first, as the
  // load's are: its files were not under page names before the run.
  std::vector<Move> restores;
  for (const LoadedPage& page : loaded.pages) {
    if (!page.recovered) continue;
    // The password file first: a page data file found beside a password
    // backup would make the next run take the backup for an old one, which a
    // completed run removes.
    if (page.passwordBackup) {
      restores.push_back({PasswordBackupName(page.number), PagePasswordName(page.number)});
    }
    restores.push_back({PageBackupName(page.number), PageDataName(page.number)});
  }
  if (!restores.empty()) journal.RecordRestore(restores);

  for (const LoadedPage& page : loaded.pages) {
    int n = page.number;
    if (page.recovered) {
      if (page.passwordBackup) RenameBack(run, PasswordBackupName(n), PagePasswordName(n));
      RenameBack(run, PageBackupName(n), PageDataName(n));
    } else {
      // The load's moves undone, last first.
      RenameBack(run, PageBackupName(n), PageDataName(n));
      if (page.passwordBackup) RenameBack(run, PasswordBackupName(n), PagePasswordName(n));
    }
    // The completed page takes the place of the page as it was.
    if (!page.repairCopy.empty()) {
      run.files.FileReplace(page.repairCopy, PageDataName(n));
      if (run.files.FileErrorNumber() != 0) {
        run.ending.NoteFailure(PageDataName(n), "the completed page cannot take its place");
        run.ending.FatalError(ReportableFileError(run));
      }
    }
  }
  // The old backups that the load set aside go, as the load's deletions of
  // them would have.
  if (!RemoveOldBackups(run, journal.Records())) {
    run.ending.NoteFailure(kJournalName, "an old backup set aside by the run cannot be removed");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  journal.Remove();
}

}  // namespace sortrun
