// The page repair: completes a page that has fewer than 21 readable lines
// to a title and 20 entry records, so that the load can read its 21 lines.
// The completed page is made in memory: the page's file keeps its bytes
// until the run writes the page, so a run that stops before its end leaves
// it as it was.
#include "sortrun/page_repair.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sortrun/page_table.h"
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

// The completed page in record form: the title, then the 20 entries.
std::string PageText(const PageRecords& page) {
  std::string text = textio::RecordText({}, page.title);
  for (const EntryRecord& entry : page.entries) {
    const std::array<std::string, 5>& t = entry.texts;
    text += textio::RecordText({t[0], t[1], t[2], t[3], t[4], entry.number}, entry.last);
  }
  return text;
}

}  // namespace

std::optional<std::string> RepairPageFile(RunContext& run, std::string_view name) {
  PageRecords page;
  ReadPage(run, name, page);
  if (page.entriesRead == kEntriesPerPage) return std::nullopt;
  for (int i = page.entriesRead; i < kEntriesPerPage; ++i) page.entries[i] = BlankEntry();
  return PageText(page);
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
