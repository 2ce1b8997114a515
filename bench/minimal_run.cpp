// The anchor of the whole-run benchmark: the file operations of one sort run
// on a directory of pages numbered 1 to 40, done with plain POSIX calls and
// nothing else. No existence tests, no line counts, no name matching, no
// result checks, no screen: only the deletions and renames that the run
// issues, the reading of each file in 512-byte pieces, the completing of a
// short page beside its backup (written, flushed, renamed into place), the
// writing of the sorted pages in 512-byte pieces with an fsync of each file,
// one fsync of the directory, and the deletion of the backups.
//
// It works in the current directory and leaves the same files that the sort
// run leaves for the pages that the benchmark makes (every field of those
// pages is already in the form the run writes, so completing a page is
// appending blank entries).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 40;
constexpr size_t kLinesPerPage = 21;
constexpr size_t kPiece = 512;
constexpr const char* kBlankEntry = R"("","C:","","","B",0,"nopass")";

struct Page {
  std::vector<std::string> lines;
  std::string password;
};

std::string Name(const char* prefix, int number, const char* extension) {
  return prefix + std::to_string(number) + extension;
}

std::string ReadAll(const std::string& name) {
  std::string bytes;
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char piece[kPiece];
  ssize_t n;
  while ((n = ::read(fd, piece, kPiece)) > 0) bytes.append(piece, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void WriteAll(const std::string& name, const std::string& bytes, mode_t mode) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    ssize_t ignored = ::write(fd, bytes.data() + at, std::min(kPiece, bytes.size() - at));
    (void)ignored;
  }
  ::fsync(fd);
  ::close(fd);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

}  // namespace

int main() {
  std::vector<Page> pages;
  for (int n = 1; n <= kPages; ++n) {
    const std::string data = Name("PAGE", n, ".DAT");
    const std::string backup = Name("PAGE", n, ".BAK");
    const std::string passwordBackup = Name("PPASS", n, ".BAK");
    ::unlink(passwordBackup.c_str());
    ::unlink(backup.c_str());
    ::rename(Name("PAGE", n, ".PAS").c_str(), passwordBackup.c_str());
    if (::rename(data.c_str(), backup.c_str()) != 0) continue;

    Page page;
    std::vector<std::string> password = SplitLines(ReadAll(passwordBackup));
    if (!password.empty()) page.password = password[0];
    page.lines = SplitLines(ReadAll(backup));
    if (page.lines.size() < kLinesPerPage) {
      while (page.lines.size() < kLinesPerPage) page.lines.push_back(kBlankEntry);
      const std::string completed = backup + ".NEW";
      WriteAll(completed, Joined(page.lines), 0666);
      ::rename(completed.c_str(), backup.c_str());
    }
    page.lines.resize(kLinesPerPage);
    pages.push_back(std::move(page));
  }
  if (pages.size() < 2) return 0;

  std::stable_sort(pages.begin(), pages.end(),
                   [](const Page& a, const Page& b) { return a.lines[0] < b.lines[0]; });
  for (size_t k = 0; k < pages.size(); ++k) {
    const int number = static_cast<int>(k + 1);
    if (!pages[k].password.empty())
      WriteAll(Name("PAGE", number, ".PAS"), pages[k].password + "\r\n", 0600);
    WriteAll(Name("PAGE", number, ".DAT"), Joined(pages[k].lines), 0666);
  }
  int directory = ::open(".", O_RDONLY | O_DIRECTORY);
  ::fsync(directory);
  ::close(directory);

  for (int n = 1; n <= kPages; ++n) {
    ::unlink(Name("PAGE", n, ".BAK").c_str());
    ::unlink(Name("PPASS", n, ".BAK").c_str());
  }
  return 0;
}
