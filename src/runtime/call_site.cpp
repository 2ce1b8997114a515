#include "runtime/call_site.h"

#include <string_view>

namespace runtime {

ReportAddress AddressOf(const CallSite& site) {
  // The segment is a 16-bit digest (FNV-1a, folded) of the source file's
  // base name, so it stays the same wherever the tree was built; the offset
  // is the line.
  std::string_view file = site.file_name();
  if (size_t slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint32_t hash = 2166136261u;
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  return {static_cast<uint16_t>(hash ^ (hash >> 16)), static_cast<uint16_t>(site.line())};
}

}  // namespace runtime
