/*
 * Examines, matches and splits names by scanning the caller's characters, with no state kept
 * between calls. The drive check underlies the drive error, the drive stripping and, through them,
 * the tests for a directory part and a bare name. Pattern matching first asks whether both sides
 * have the 8.3 form; if so it compares two expanded 11-character fields, otherwise it runs a
 * backtracking glob.
 */
#include "platform/dos_names.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("?*") != text.npos;
}

size_t DriveLength(std::string_view dosName) {
  if (dosName.size() < 2 || dosName[1] != ':') return 0;
  // A colon after anything but a letter makes no drive: "1:X" gives 0 and so passes through
  // WithoutDrive whole.
  const char letter = AsciiUpper(dosName[0]);
  return letter >= 'A' && letter <= 'Z' ? 2 : 0;
}

DosError DriveError(std::string_view dosName) {
  if (DriveLength(dosName) != 0 && AsciiUpper(dosName[0]) != 'C') return kInvalidDrive;
  return kNoError;
}

std::string_view WithoutDrive(std::string_view dosName) {
  return dosName.substr(DriveLength(dosName));
}

bool HasDirectoryPart(std::string_view dosName) {
  for (char c : WithoutDrive(dosName)) {
    if (IsSeparator(c)) return true;
  }
  return false;
}

const char* BareName(const char* dosName) {
  if (DriveError(dosName) != kNoError) return nullptr;
  const char* p = dosName + DriveLength(dosName);
  size_t length = 0;
  for (const char* c = p; *c != '\0'; ++c, ++length) {
    if (IsSeparator(*c) || *c == '?' || *c == '*') return nullptr;
  }
  if (length == 0 || length >= PATH_MAX) return nullptr;
  // This compares what follows the drive, so "C:.." is refused like "..".
  if (std::strcmp(p, ".") == 0 || std::strcmp(p, "..") == 0) return nullptr;
  return p;
}

bool IsShortName(std::string_view name, bool pattern) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == name.npos ? std::string_view() : name.substr(dot + 1);
  if (extension.find('.') != extension.npos) return false;
  // An empty base is allowed in a pattern only: ".TXT" can be a pattern of this form but not a
  // name.
  if (base.empty() && !pattern) return false;
  auto fieldFits = [pattern](std::string_view field, size_t width) {
    if (!pattern) return field.size() <= width;
    size_t star = field.find('*');
    // Only the characters before the * count against the width, as ExpandShortName drops whatever
    // follows it in the field.
    return (star == field.npos ? field.size() : star) <= width;
  };
  return fieldFits(base, 8) && fieldFits(extension, 3);
}

void ExpandShortName(std::string_view name, char out[11]) {
  std::memset(out, ' ', 11);
  size_t dot = name.find('.');
  std::string_view fields[2] = {name.substr(0, dot),
                                dot == name.npos ? std::string_view() : name.substr(dot + 1)};
  const size_t widths[2] = {8, 3};
  char* target = out;
  for (int f = 0; f < 2; ++f) {
    for (size_t i = 0; i < widths[f]; ++i) {
      if (i < fields[f].size() && fields[f][i] == '*') {
        for (; i < widths[f]; ++i) target[i] = '?';
        break;
      }
      if (i < fields[f].size()) target[i] = AsciiUpper(fields[f][i]);
    }
    target += widths[f];
  }
}

bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = pattern.npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != pattern.npos) {
      // On a mismatch the latest * takes one more character and matching resumes after it. With
      // "*ab" against "aab", the second a fails against b, so the * takes the first a and the rest
      // matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool DosPatternMatches(std::string_view pattern, std::string_view name) {
  if (IsShortName(pattern, true) && IsShortName(name, false)) {
    char wanted[11], have[11];
    ExpandShortName(pattern, wanted);
    ExpandShortName(name, have);
    for (int i = 0; i < 11; ++i) {
      // A ? also accepts a padding blank, so "AB?" matches "AB".
      if (wanted[i] != '?' && wanted[i] != have[i]) return false;
    }
    return true;
  }
  if (GlobMatches(pattern, name)) return true;
  // As on DOS, "X.*" also matches X without any extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    // This turns "*.*" into "*", which lets it match a long name without a dot.
    return GlobMatches(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

void DirectoryOf(const char* path, char* out, size_t outSize) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, outSize, ".");
  } else if (slash == path) {
    std::snprintf(out, outSize, "/");
  } else {
    // The precision is an int, so the directory's length must fit in one. A result longer than the
    // buffer is cut without notice.
    std::snprintf(out, outSize, "%.*s", static_cast<int>(slash - path), path);
  }
}

}  // namespace platform
