/*
 * Holds the report texts in one compile-time table and answers lookups by scanning it from the
 * front. ReportText turns an error code into a key and goes through CatalogueText, both for the
 * text itself and for its fallback. The texts are views of string literals, so they stay valid for
 * the whole run.
 */
#include "runtime/message_catalogue.h"

#include <array>

namespace runtime {

namespace {

using namespace std::string_view_literals;

// Stored in the order the report looks entries up; the first entry with a
// key wins.
constexpr std::array kCatalogue{
    // Numbered run-time errors: group 10h.
    CatalogueEntry{0x1005, "Illegal function call"sv},
    CatalogueEntry{0x1006, "Overflow"sv},
    CatalogueEntry{0x1007, "Out of memory"sv},
    CatalogueEntry{0x1009, "Subscript out of range"sv},
    CatalogueEntry{0x100B, "Division by zero"sv},
    CatalogueEntry{0x100D, "Type mismatch"sv},
    CatalogueEntry{0x100E, "Out of string space"sv},
    CatalogueEntry{0x1010, "String formula too complex"sv},
    CatalogueEntry{0x1018, "Device timeout"sv},
    CatalogueEntry{0x1019, "Device fault"sv},
    CatalogueEntry{0x101B, "Out of paper"sv},
    CatalogueEntry{0x1034, "Bad file name or number"sv},
    CatalogueEntry{0x1035, "File not found"sv},
    CatalogueEntry{0x1036, "Bad file mode"sv},
    CatalogueEntry{0x1037, "File already open"sv},
    CatalogueEntry{0x1039, "Device I/O error"sv},
    CatalogueEntry{0x103D, "Disk full"sv},
    CatalogueEntry{0x103E, "Input past end of file"sv},
    CatalogueEntry{0x1040, "Bad file name"sv},
    CatalogueEntry{0x1043, "Too many files"sv},
    CatalogueEntry{0x1044, "Device unavailable"sv},
    CatalogueEntry{0x1046, "Permission denied"sv},
    CatalogueEntry{0x1047, "Disk not ready"sv},
    CatalogueEntry{0x1048, "Disk-media error"sv},
    CatalogueEntry{0x1049, "Advanced feature unavailable"sv},
    CatalogueEntry{0x104B, "Path/File access error"sv},
    CatalogueEntry{0x104C, "Path not found"sv},
    CatalogueEntry{kUnprintableKey, "Unprintable error"sv},
    // Pieces of the report layout: group 80h.
    CatalogueEntry{kHitAnyKeyKey, "Hit any key to return to system"sv},
    CatalogueEntry{kInKey, " in "sv},
    CatalogueEntry{kModuleKey, "module "sv},
    CatalogueEntry{kAtAddressKey, " at address "sv},
    // Fatal conditions of the running program: group 90h.
    CatalogueEntry{0x9000, "String space corrupt"sv},
    CatalogueEntry{0x9007, "Out of stack space"sv},
    // Start-up and memory-manager failures: group 98h.
    CatalogueEntry{0x9800, "Requires DOS 2.10 or later"sv},
    CatalogueEntry{0x9801, "Error during run-time initialization"sv},
    CatalogueEntry{0x9802, "Out of memory"sv},
    CatalogueEntry{0x9803, "DOS memory-arena error"sv},
    CatalogueEntry{0x9804, "Far heap corrupt"sv},
    // Low-level failures, second layout: group 9Ah.
    CatalogueEntry{0x9A02, "R6002\r\n- floating point not loaded\r\n"sv},
    CatalogueEntry{kRunTimeErrorKey, "\r\nrun-time error "sv},
};

}  // namespace

// The span points at the static table itself, so a caller may keep it, and its length follows the
// number of entries.
std::span<const CatalogueEntry> MessageCatalogue() {
  return kCatalogue;
}

std::optional<std::string_view> CatalogueText(uint16_t key) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.key == key) return entry.text;
  }
  // An empty optional leaves the choice of a substitute text to the caller.
  return std::nullopt;
}

std::string_view ReportText(uint16_t code) {
  // Code 11 (0x000B) has a zero high byte and becomes 0x100B, "Division by zero"; 0x9007 already
  // carries its group and is looked up unchanged.
  uint16_t key = (code >> 8) == 0 ? static_cast<uint16_t>(0x1000 | code) : code;
  // The argument of value_or is evaluated even when the key is found, so the kUnprintableKey entry
  // must stay in the table: without it every call would dereference an empty optional. Code 1
  // becomes 0x1001, which has no entry, and shows "Unprintable error".
  return CatalogueText(key).value_or(*CatalogueText(kUnprintableKey));
}

}  // namespace runtime
