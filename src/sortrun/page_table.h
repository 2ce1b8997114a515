// The in-memory table into which the run loads the pages.
#pragma once

#include <array>
#include <string>

#include "sortrun/run_names.h"

namespace sortrun {

inline constexpr int kMaxPages = 40;
inline constexpr int kLinesPerPage = 21;
inline constexpr int kEntriesPerPage = 20;  // the lines after the title
// The file channel on which the run reads its files one at a time.
inline constexpr int kPageChannel = 1;

// The pages of the run. Positions are table slots 1..pageCount (stored at
// index position-1), not page numbers: the rewrite writes position k to
// page number k. Positions above pageCount hold empty texts.
struct PageTable {
  // The 21 lines of the page at each position, without their line ends.
  std::array<std::array<std::string, kLinesPerPage>, kMaxPages> lines;
  // The first line of the page's password file, or empty.
  std::array<std::string, kMaxPages> password;
  // The position at which the load put the page (1..pageCount): which of
  // the pages it found this one is, whose files the rewrite knows.
  std::array<int, kMaxPages> loadedAs{};
  int pageCount = 0;
};

}  // namespace sortrun
