#include "sortrun/title_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sortrun {

bool TitleIsGreater(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned char, whatever the sign of char.
  int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order > 0;
  return a.size() > b.size();
}

namespace {

// Exchanges two positions: their 21 lines, their password and where the
// load found them, as values.
void ExchangePositions(PageTable& table, int first, int second) {
  std::swap(table.lines[first - 1], table.lines[second - 1]);
  std::swap(table.password[first - 1], table.password[second - 1]);
  std::swap(table.loadedAs[first - 1], table.loadedAs[second - 1]);
}

}  // namespace

void SortPagesByTitle(PageTable& table) {
  // An exchange sort whose bound moves down to the last exchange of each
  // pass: everything after it is already in its final place.
  int bound = table.pageCount;
  while (true) {
    int lastExchange = 0;
    for (int f = 1; f <= bound - 1; ++f) {
      if (TitleIsGreater(table.lines[f - 1][0], table.lines[f][0])) {
        ExchangePositions(table, f, f + 1);
        lastExchange = f;
      }
    }
    bound = lastExchange;
    if (lastExchange == 0) return;
  }
}

}  // namespace sortrun
