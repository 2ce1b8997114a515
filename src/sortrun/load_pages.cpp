#include "sortrun/load_pages.h"

#include <string>
#include <string_view>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/fatal_error.h"
#include "sortrun/page_repair.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

constexpr int kChannel = kPageChannel;
// The size of each read of the line count.
constexpr size_t kLineCountBuffer = 4096;

FoundFile Found(const RunDirectory& here, const std::string& name) {
  if (!here.Exists(name)) return {};
  return FoundFile{name, *here.Entry(name), here.ReadName(name)};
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
