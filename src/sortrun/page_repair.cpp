// The page repair: completes a page backup that has fewer than 21 readable
// lines to a title and 20 entry records, so that the load can read its 21
// lines.
//
// The completed page is written to a temporary file beside the backup and
// takes the backup's place only once it is complete and on the device, so a
// failure while writing leaves the backup as it was.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/run_journal.h"
#include "sortrun/sort_run.h"
#include "textio/line_files.h"
#include "textio/records.h"

namespace sortrun {

namespace {

constexpr int kChannel = 1;
constexpr int kEntriesPerPage = 20;
constexpr int kLinesPerPage = 21;

// The temporary names tried for the completed page, in this order. They
// never collide with a page file name (PAGEn.*, PPASSn.BAK). More than one
// is tried so that a file left by a run that was killed outright does not
// block the repair; such a file is never touched.
constexpr int kTemporaryNames = 10;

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
void ReadPage(std::string_view name, PageRecords& page) {
  textio::OpenFile(name, kChannel, textio::ReadMode);
  textio::SelectInputChannel(kChannel);
  textio::ReadTextField(page.title);
  textio::EndRead();
  while (page.entriesRead < kEntriesPerPage && textio::AtEndOfFile(kChannel) == 0) {
    EntryRecord& entry = page.entries[page.entriesRead];
    textio::SelectInputChannel(kChannel);
    for (std::string& text : entry.texts) textio::ReadTextField(text);
    textio::ReadRealField(entry.number);
    textio::ReadTextField(entry.last);
    textio::EndRead();
    ++page.entriesRead;
    if (entry.texts[4].empty()) SetEntryDefaults(entry);
  }
  textio::CloseFile(kChannel);
}

// Writes the page to the channel that is open on the temporary file.
void WritePage(const PageRecords& page) {
  textio::SelectOutputChannel(kChannel);
  textio::BeginRecord();
  runtime::PrintLine(page.title);
  for (const EntryRecord& entry : page.entries) {
    textio::SelectOutputChannel(kChannel);
    textio::BeginRecord();
    for (const std::string& text : entry.texts) runtime::PrintText(text);
    textio::PrintReal(entry.number);
    runtime::PrintLine(entry.last);
  }
  textio::CommitFile(kChannel);
  textio::CloseFile(kChannel);
}

// The part of `name` up to and including its last directory separator.
std::string_view DirectoryOf(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// Creates an empty file under a temporary name beside `name`, recorded so
// that a rollback removes it, opens it on the channel and answers its name.
std::string CreateTemporaryBeside(std::string_view name) {
  platform::Platform& dos = platform::Dos();
  for (int n = 0; n < kTemporaryNames; ++n) {
    std::string temporary = std::string(DirectoryOf(name)) + "PREPAIR" + std::to_string(n) + ".TMP";
    int handle = -1;
    platform::DosError error = dos.CreateNew(temporary.c_str(), 0666, &handle);
    if (error == platform::kNoError) {
      JournalWrote(temporary);
      // The channel writes through the handle that created the file.
      textio::OpenCreatedFile(temporary, kChannel, handle);
      return temporary;
    }
    if (error == platform::kAccessDenied &&
        dos.GetExtendedError().code == platform::kExtendedFileExists) {
      continue;
    }
    runtime::FatalError(textio::CreationErrorNumber(error));
  }
  // Every temporary name is taken by files this program did not make in
  // this run; none of them is overwritten.
  runtime::FatalError(runtime::kPathFileAccessError);
}

}  // namespace

void RepairPageFile(std::string_view name) {
  PageRecords page;
  ReadPage(name, page);
  if (page.entriesRead == kEntriesPerPage) return;
  for (int i = page.entriesRead; i < kEntriesPerPage; ++i) page.entries[i] = BlankEntry();

  // A backup that may not be written is refused as writing it in place
  // would be, rather than replaced behind its read-only mark.
  platform::Platform& dos = platform::Dos();
  uint8_t attributes = 0;
  if (dos.GetAttributes(std::string(name).c_str(), &attributes) == platform::kNoError &&
      (attributes & platform::kAttrReadOnly) != 0) {
    runtime::FatalError(runtime::kPathFileAccessError);
  }

  std::string temporary = CreateTemporaryBeside(name);
  WritePage(page);
  platform::DosError replaced = dos.Replace(temporary.c_str(), std::string(name).c_str());
  if (replaced != platform::kNoError) runtime::FatalError(textio::RefusalErrorNumber(replaced));
  JournalForget(temporary);
}

bool PageIsShort(std::string_view name, int32_t lineCount) {
  if (static_cast<int16_t>(lineCount) < kLinesPerPage) return true;
  // The count takes an end-of-data mark after the last line end for one more
  // line, and a lone LF for a line end; what the load will read is what
  // ReadLine finds, so the lines are read the same way.
  textio::OpenFile(name, kChannel, textio::ReadMode);
  bool isShort = false;
  std::string line;
  for (int i = 0; i < kLinesPerPage; ++i) {
    if (textio::AtEndOfFile(kChannel) != 0) {
      isShort = true;
      break;
    }
    textio::SelectInputChannel(kChannel);
    textio::ReadLine(line);
  }
  textio::CloseFile(kChannel);
  return isShort;
}

}  // namespace sortrun
