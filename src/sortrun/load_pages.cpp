#include "sortrun/load_pages.h"

#include <string>
#include <string_view>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/page_repair.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = kPageChannel;
// The size of each read of the line count.
constexpr size_t kLineCountBuffer = 4096;

// How far the look for damage reads a first line that holds nothing but
// zero bytes.
constexpr uint64_t kDamageLookedAt = 64 * 1024;

// Reads the content of a file the load takes as a page or a password, and
// answers whether its first line (up to its first CR, or its first 64 KiB)
// holds zero bytes and nothing else: damage.
bool KnowAndLookForDamage(RunContext& run, FoundFile& file) {
  BlockSums sums(ContentBlockFor(file.status.size));
  uint64_t firstLine = 0;  // bytes of the first line seen so far, all zero
  bool lineEnded = false;
  bool damaged = false;
  if (!run.files.FileReadPieces(file.readName, file.read, [&](std::string_view piece) {
        sums.Add(piece);
        for (size_t i = 0; !lineEnded && i < piece.size(); ++i) {
          if (piece[i] != '\0') {
            lineEnded = true;
            damaged = piece[i] == '\r' && firstLine > 0;
          } else {
            ++firstLine;
          }
        }
        if (!lineEnded && firstLine >= kDamageLookedAt) damaged = true;
        return !damaged;
      })) {
    if (run.files.FileWasReplaced()) StopForChange(run, file.name);
    StopAfterFileError(run, file.name, "cannot be read");
  }
  if (!lineEnded && firstLine > 0) damaged = true;
  if (!SameFile(file.status, file.read)) StopForChange(run, file.name);
  if (!damaged) file.content = sums.Finish();
  return damaged;
}

// Stops the run on a page or password file that is damage.
[[noreturn]] void RefuseDamaged(RunContext& run, const FoundFile& file) {
  run.ending.FatalError(
      runtime::kInputPastEndOfFile,
      runtime::Failure{{file.name},
                       "damaged: its first line holds nothing but zero bytes, as a power cut "
                       "leaves a file whose data never reached the disk, so it is no page to "
                       "sort; put back a copy of it (or remove it) and run pagesort again",
                       0,
                       {}});
}

// Every page number's files as they stand.
std::vector<LoadedPage> FindPages(const RunDirectory& here) {
  std::vector<LoadedPage> found;
  for (int n = kFirstPageNumber; n <= kLastPageNumber; ++n) {
    LoadedPage page;
    page.number = n;
    if (here.Exists(PageDataName(n))) {
      page.data = Found(here, PageDataName(n));
      page.password = Found(here, PagePasswordName(n));
      page.oldBackup = Found(here, PageBackupName(n));
      page.oldPasswordBackup = Found(here, PasswordBackupName(n));
    } else if (here.Exists(PageBackupName(n))) {
      // A page backup without its page data file holds the only copy of a
      // page that a cut-off run moved: it is the page, with the password
      // backup beside it.
      page.recovered = true;
      page.data = Found(here, PageBackupName(n));
      page.password = Found(here, PasswordBackupName(n));
    } else {
      continue;
    }
    found.push_back(std::move(page));
  }
  return found;
}

// The first line of a password file; a file without any line gives an
// empty password.
void ReadPassword(RunContext& run, const std::string& name, std::string& password) {
  run.channels.OpenFile(name, kChannel, textio::ReadMode);
  if (run.channels.AtEndOfFile(kChannel) == 0) {
    run.channels.ReadLineFrom(kChannel, password);
  }
  run.channels.CloseFile(kChannel);
}

void ReadPageLines(textio::Channels& channels, const std::string& name,
                   std::array<std::string, kLinesPerPage>& lines) {
  channels.OpenFile(name, kChannel, textio::ReadMode);
  for (std::string& line : lines) channels.ReadLineFrom(kChannel, line);
  channels.CloseFile(kChannel);
}

// Whether the lines of a page end in LF alone: the last block the line
// count read (the whole page, for a page of up to one block) says so.
bool EndsLinesInLineFeeds(const std::string& lastBlock, uint64_t size) {
  size_t length = size % lastBlock.size();
  if (length == 0) length = size == 0 ? 0 : lastBlock.size();
  return LineFeedsOnly(std::string_view(lastBlock.data(), length));
}

}  // namespace

FoundFile Found(const RunDirectory& here, const std::string& name) {
  if (!here.Exists(name)) return {};
  return FoundFile{name, *here.Entry(name), here.ReadName(name), here.Spelling(name), std::nullopt,
                   {}};
}

const FileContent& Know(RunContext& run, FoundFile& file) {
  if (!file.content) {
    file.content = PlannedContent(run, file.name, file.readName, file.status);
    file.read = file.status;
  }
  return *file.content;
}

bool LineFeedsOnly(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  return bytes.find('\n') != std::string_view::npos && bytes.find('\r') == std::string_view::npos;
}

void LoadPages(RunContext& run, const RunDirectory& here, PageTable& table, LoadedPages& loaded) {
  loaded.pages = FindPages(here);
  // The line count reads each page in blocks of this buffer's length.
  std::string workBuffer(kLineCountBuffer, ' ');
  for (LoadedPage& page : loaded.pages) {
    run.console.PrintLine("Reading data from: PAGE" + PageNumberText(page.number) + ".DAT files.");
    int position = ++table.pageCount;
    table.loadedAs[position - 1] = position;
    // What the run reads is known first, as it is read, and is not damage.
    if (page.password.present() && KnowAndLookForDamage(run, page.password)) {
      RefuseDamaged(run, page.password);
    }
    if (KnowAndLookForDamage(run, page.data)) RefuseDamaged(run, page.data);
    if (page.password.present()) {
      ReadPassword(run, page.password.readName, table.password[position - 1]);
    }
    const std::string& name = page.data.readName;
    int32_t lineCount = run.files.FileLineCount(name, workBuffer);
    std::array<std::string, kLinesPerPage>& lines = table.lines[position - 1];
    if (!PageIsShort(run, name, lineCount)) {
      ReadPageLines(run.channels, name, lines);
      continue;
    }
    // A page whose lines end in LF alone reads as one long line: a failure
    // of it says so.
    if (EndsLinesInLineFeeds(workBuffer, page.data.status.size)) {
      run.channels.SetFailureHint(name,
                                  "its lines end in LF alone, as a Linux editor saves them; "
                                  "pagesort reads lines that end in CR LF");
    }
    page.completed = RepairPageFile(run, name);
    if (page.completed) {
      // Read from its bytes as the lines of a file holding them would be (a
      // field may hold a line end).
      run.channels.ReadLinesOf(name, *page.completed, lines);
    } else {
      ReadPageLines(run.channels, name, lines);
    }
    run.channels.SetFailureHint(name, "");
  }
}

}  // namespace sortrun
