// TrimBlanks: a view of a text without the blanks and zero bytes at its ends.
#include "fileutil/fileutil.h"

namespace fileutil {

namespace {

bool IsTrimmable(char c) {
  return c == ' ' || c == '\0';
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsTrimmable(text[start])) ++start;
  size_t end = text.size();
  while (end > start && IsTrimmable(text[end - 1])) --end;
  return text.substr(start, end - start);
}

}  // namespace fileutil
