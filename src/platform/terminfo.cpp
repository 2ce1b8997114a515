#include "platform/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix_retry.h"

namespace platform {

namespace {

// Magic numbers of a compiled entry: numbers of 16 bits, or of 32.
constexpr int kMagic16 = 0432;
constexpr int kMagic32 = 01036;
// clear_screen is the sixth string capability of the standard order
// (cbt, bel, cr, csr, tbc, clear, ...).
constexpr int kClearScreen = 5;
// An entry is a few kilobytes; nothing larger is read.
constexpr size_t kLongestEntry = 1 << 16;

int Short(std::string_view bytes, size_t at) {
  auto low = static_cast<unsigned char>(bytes[at]);
  auto high = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<int16_t>(low | (high << 8));
}

// The sequence without its padding notes ($<5>, $<2*/>): the program writes
// to terminals that need no delays.
std::string WithoutPadding(std::string_view sequence) {
  std::string plain;
  for (size_t i = 0; i < sequence.size(); ++i) {
    if (sequence[i] == '$' && i + 1 < sequence.size() && sequence[i + 1] == '<') {
      size_t end = sequence.find('>', i + 2);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    plain.push_back(sequence[i]);
  }
  return plain;
}

// A terminal name as the database files it: no path, nothing hidden. TERM
// comes from the environment, so it never names a file elsewhere.
bool IsPlainName(std::string_view term) {
  return !term.empty() && term.find('/') == std::string_view::npos && term[0] != '.';
}

std::vector<std::string> Directories() {
  std::vector<std::string> directories;
  if (const char* terminfo = std::getenv("TERMINFO"); terminfo != nullptr && *terminfo != '\0') {
    directories.emplace_back(terminfo);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::string(home) + "/.terminfo");
  }
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr && *dirs != '\0') {
    std::string_view list(dirs);
    while (true) {
      size_t colon = list.find(':');
      std::string_view one = list.substr(0, colon);
      // An empty entry stands for the system's directories.
      if (one.empty()) {
        directories.insert(directories.end(), system.begin(), system.end());
      } else {
        directories.emplace_back(one);
      }
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  directories.insert(directories.end(), system.begin(), system.end());
  return directories;
}

// The bytes of a compiled entry. Read with plain system calls: the
// library's file streams would bring their whole locale machinery into the
// program, for one small read.
bool ReadFile(const std::string& path, std::string* bytes) {
  int fd = RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  bytes->clear();
  char buffer[4096];
  bool complete = true;
  for (;;) {
    ssize_t n = RetryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); });
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > kLongestEntry) break;
  }
  close(fd);
  return complete && bytes->size() <= kLongestEntry;
}

}  // namespace

std::string ClearSequenceOfEntry(std::string_view entry) {
  if (entry.size() < 12) return "";
  const int magic = Short(entry, 0);
  if (magic != kMagic16 && magic != kMagic32) return "";
  const int namesSize = Short(entry, 2);
  const int booleans = Short(entry, 4);
  const int numbers = Short(entry, 6);
  const int strings = Short(entry, 8);
  const int tableSize = Short(entry, 10);
  if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0) return "";
  size_t at = 12 + static_cast<size_t>(namesSize) + static_cast<size_t>(booleans);
  if (at % 2 != 0) ++at;  // the numbers start on an even byte
  at += static_cast<size_t>(numbers) * (magic == kMagic32 ? 4 : 2);
  const size_t offsets = at;
  const size_t table = offsets + static_cast<size_t>(strings) * 2;
  if (strings <= kClearScreen || table + static_cast<size_t>(tableSize) > entry.size()) return "";
  const int offset = Short(entry, offsets + kClearScreen * 2);
  if (offset < 0 || offset >= tableSize) return "";  // absent (-1) or cancelled (-2)
  std::string_view rest =
      entry.substr(table + static_cast<size_t>(offset), static_cast<size_t>(tableSize - offset));
  return WithoutPadding(rest.substr(0, rest.find('\0')));
}

std::string ClearSequenceFor(std::string_view term) {
  if (term == "dumb" || !IsPlainName(term)) return "";
  const std::string name(term);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& directory : Directories()) {
    // Files by their first letter, or by its code in hexadecimal.
    for (const std::string& path :
         {directory + "/" + name[0] + "/" + name, directory + "/" + hex + "/" + name}) {
      std::string entry;
      if (ReadFile(path, &entry)) return ClearSequenceOfEntry(entry);
    }
  }
  return "";
}

}  // namespace platform
