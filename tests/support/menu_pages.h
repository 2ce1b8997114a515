// The bytes of menu page files for tests: lines ending in CR LF, a title
// line, entry records of seven fields, the blank entry the repair writes and
// a complete page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Lines joined, each followed by CR LF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A title line: the title in double quotes, CR LF.
inline std::string TitleLine(std::string_view title) {
  return "\"" + std::string(title) + "\"\r\n";
}

// An entry record line: name, drive, directory, command, mode, the number
// field as written (unquoted) and the password, CR LF.
inline std::string EntryLine(std::string_view name, std::string_view drive,
                             std::string_view directory, std::string_view command,
                             std::string_view mode, std::string_view number,
                             std::string_view password) {
  std::string line;
  for (std::string_view field : {name, drive, directory, command, mode}) {
    line += "\"" + std::string(field) + "\",";
  }
  line += std::string(number) + ",\"" + std::string(password) + "\"\r\n";
  return line;
}

// The entry the repair writes where a page has none.
inline const std::string kBlankEntry = EntryLine("", "C:", "", "", "B", "0", "nopass");

inline std::string BlankEntries(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += kBlankEntry;
  return lines;
}

// `count` entries named prefix1, prefix2, ..., each with its own number.
inline std::string NumberedEntries(std::string_view prefix, int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    lines += EntryLine(std::string(prefix) + n, "C:", "\\APP", "GO.BAT", "P", n, "pw");
  }
  return lines;
}

// A complete page: its title and 20 entry records that name the page, so
// that a page's lines can be told apart after the sort.
inline std::string Page(std::string_view title) {
  std::string page = TitleLine(title);
  for (int i = 1; i <= 20; ++i) {
    page += EntryLine(std::string(title) + " item " + std::to_string(i), "C:", "\\MENU", "RUN.BAT",
                      "B", "0", "nopass");
  }
  return page;
}

}  // namespace testsupport
