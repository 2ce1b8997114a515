// MessageCatalogue: every text the run-time reports, under its 16-bit key.
// The low byte of a key is a number, the high byte its group: 10h numbered
// run-time errors, 80h pieces of the report layout, 90h fatal conditions
// with a location, 98h start-up failures, 9Ah low-level failures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace runtime {

struct CatalogueEntry {
  uint16_t key;
  std::string_view text;
};

// The table in its stored order; lookups take the first entry with a key.
std::span<const CatalogueEntry> MessageCatalogue();

// The text under `key`, if the catalogue has one.
std::optional<std::string_view> CatalogueText(uint16_t key);

// The text a report shows for `code`: a code of group 0 is looked up as
// group 10h; a code without an entry shows the text of 10FFh.
std::string_view ReportText(uint16_t code);

inline constexpr uint16_t kHitAnyKeyKey = 0x8007;
inline constexpr uint16_t kInKey = 0x8008;
inline constexpr uint16_t kModuleKey = 0x800B;
inline constexpr uint16_t kAtAddressKey = 0x800C;
inline constexpr uint16_t kUnprintableKey = 0x10FF;
inline constexpr uint16_t kRunTimeErrorKey = 0x9AFF;

}  // namespace runtime
