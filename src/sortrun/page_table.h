// The page file set: the names of a page's four files and the in-memory
// table into which the run loads the pages.
#pragma once

#include <array>
#include <string>

namespace sortrun {

inline constexpr int kFirstPageNumber = 1;
inline constexpr int kLastPageNumber = 40;
inline constexpr int kMaxPages = 40;
inline constexpr int kLinesPerPage = 21;
inline constexpr int kEntriesPerPage = 20;  // the lines after the title
// The file channel on which the run reads and writes its files one at a time.
inline constexpr int kPageChannel = 1;

// The decimal digits of a page number, with no sign, blank or leading zero:
// IntegerText of the number with its blanks trimmed.
std::string PageNumberText(int number);

// The four names of page `number`: page data file, page password file, page
// backup and password backup.
std::string PageDataName(int number);        // PAGEn.DAT
std::string PagePasswordName(int number);    // PAGEn.PAS
std::string PageBackupName(int number);      // PAGEn.BAK
std::string PasswordBackupName(int number);  // PPASSn.BAK

// The pages of the run. Positions are table slots 1..pageCount (stored at
// index position-1), not page numbers: the rewrite writes position k to
// page number k. Positions above pageCount hold empty texts.
struct PageTable {
  // The 21 lines of the page at each position, without their line ends.
  std::array<std::array<std::string, kLinesPerPage>, kMaxPages> lines;
  // The first line of the page's password backup, or empty.
  std::array<std::string, kMaxPages> password;
  int pageCount = 0;
};

}  // namespace sortrun
