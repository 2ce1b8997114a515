// The page repair: completes a page backup that has fewer than 21 readable
// lines to a title and 20 entry records, so that the load can read its 21
// lines.
//
// The completed page is written to a copy beside the backup, which keeps the
// page's own bytes until the run ends: a run that stops before its end gives
// the page back as it was, and the sorted pages are written from the copy.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileutil/fileutil.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/page_table.h"
#include "sortrun/run_files.h"
#include "sortrun/run_journal.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = kPageChannel;

// One entry line of a page: five texts, a number and a text.
struct EntryRecord {
  std::array<std::string, 5> texts;
  double number = 0;
  std::string last;
};

// What an entry gets in place of the values that its empty field 5 leaves
// unset, and what a blank entry holds.
void SetEntryDefaults(EntryRecord& entry) {
  entry.texts[1] = "C:";
  entry.texts[4] = "B";
  entry.number = 0;
  entry.last = "nopass";
}

EntryRecord BlankEntry() {
  EntryRecord entry;
  SetEntryDefaults(entry);
  return entry;
}

struct PageRecords {
  std::string title;
  std::array<EntryRecord, kEntriesPerPage> entries;
  int entriesRead = 0;
};

// Reads the title and up to 20 entries, field by field. Reading stops at 20
// entries: the table holds no more, and a page with 20 entries is left as it
// is anyway.
void ReadPage(RunContext& run, std::string_view name, PageRecords& page) {
  run.channels.OpenFile(name, kChannel, textio::ReadMode);
  run.channels.ReadRecord(kChannel, {&page.title});
  while (page.entriesRead < kEntriesPerPage && run.channels.AtEndOfFile(kChannel) == 0) {
    EntryRecord& entry = page.entries[page.entriesRead];
    std::array<std::string, 5>& t = entry.texts;
    run.channels.ReadRecord(kChannel,
                            {&t[0], &t[1], &t[2], &t[3], &t[4], &entry.number, &entry.last});
    ++page.entriesRead;
    if (entry.texts[4].empty()) SetEntryDefaults(entry);
  }
  run.channels.CloseFile(kChannel);
}

// Writes the page to the channel that is open on its completed copy, and
// writes the copy through to the device.
void WritePage(RunContext& run, const PageRecords& page) {
  run.channels.WriteRecord(kChannel, {}, page.title);
  for (const EntryRecord& entry : page.entries) {
    const std::array<std::string, 5>& t = entry.texts;
    run.channels.WriteRecord(kChannel, {t[0], t[1], t[2], t[3], t[4], entry.number}, entry.last);
  }
  run.channels.CommitFile(kChannel);
  run.channels.CloseFile(kChannel);
}

}  // namespace

bool RepairPageFile(RunContext& run, std::string_view name, std::string_view copy,
                    RunJournal& journal) {
  PageRecords page;
  ReadPage(run, name, page);
  if (page.entriesRead == kEntriesPerPage) return false;
  for (int i = page.entriesRead; i < kEntriesPerPage; ++i) page.entries[i] = BlankEntry();

  // A backup that may not be written is refused as writing it in place
  // would be, although the page is completed into a copy.
  if (run.files.FileIsReadOnly(name)) {
    run.ending.NoteFailure(name, "the page backup is read-only");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }

  // The copy is in the journal before it exists, so that whatever stops the
  // run from here on, the copy goes and the backup keeps the page's bytes. A
  // file already under its name is not the run's and is never touched.
  if (PageFileExists(run, copy)) {
    run.ending.NoteFailure(copy, "a file that is not the run's has the name of its copy");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  journal.RecordRepair(copy);
  CreateRunFile(run, std::string(copy), kChannel, 0666, "the completed page", journal,
                &RunJournal::NoteRepairCopy);
  WritePage(run, page);
  return true;
}

bool PageIsShort(RunContext& run, std::string_view name, int32_t lineCount) {
  if (static_cast<int16_t>(lineCount) < kLinesPerPage) return true;
  // The count takes an end-of-data mark after the last line end for one more
  // line, and a lone LF for a line end; what the load will read is what
  // ReadLine finds, so the lines are read the same way.
  run.channels.OpenFile(name, kChannel, textio::ReadMode);
  bool isShort = false;
  std::string line;
  for (int i = 0; i < kLinesPerPage; ++i) {
    if (run.channels.AtEndOfFile(kChannel) != 0) {
      isShort = true;
      break;
    }
    run.channels.ReadLineFrom(kChannel, line);
  }
  run.channels.CloseFile(kChannel);
  return isShort;
}

}  // namespace sortrun
