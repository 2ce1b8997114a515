#include "sortrun/journal_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "sortrun/run_names.h"

namespace sortrun {

namespace {

constexpr std::string_view kHeader = "PAGESORT JOURNAL 3";
constexpr std::string_view kVersion2Header = "PAGESORT JOURNAL 2";
constexpr std::string_view kOlderHeader = "PAGESORT JOURNAL 1";

const std::array<uint32_t, 256>& CrcTable();

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// One record line: its words, a blank, the checksum of what stands before
// the blank, CR LF.
std::string Line(std::string_view words) {
  std::string line(words);
  line += ' ';
  line += Hex8(Checksum(words));
  line += "\r\n";
  return line;
}

// SIZE SUMS: the length in hexadecimal and the block sums, "-" for none.
std::string ContentText(uint64_t size, const std::vector<uint32_t>& sums) {
  std::string text = Hex(size) + " ";
  if (sums.empty()) text += "-";
  for (size_t i = 0; i < sums.size(); ++i) {
    if (i > 0) text += ",";
    text += Hex8(sums[i]);
  }
  return text;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    size_t blank = text.find(' ');
    words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

bool ParseHex(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseSum(std::string_view text, uint32_t* value) {
  uint64_t wide = 0;
  if (text.size() != 8 || !ParseHex(text, &wide)) return false;
  *value = static_cast<uint32_t>(wide);
  return true;
}

bool ParseIdentity(std::string_view text, FileIdentity* id) {
  uint64_t parts[4];
  for (int i = 0; i < 4; ++i) {
    size_t colon = text.find(':');
    if ((i < 3) != (colon != std::string_view::npos)) return false;
    if (!ParseHex(text.substr(0, colon), &parts[i])) return false;
    text.remove_prefix(i < 3 ? colon + 1 : text.size());
  }
  *id = FileIdentity{parts[0], parts[1], parts[2], static_cast<int64_t>(parts[3])};
  return true;
}

bool ParseSums(std::string_view text, uint64_t size, uint64_t block, std::vector<uint32_t>* sums) {
  const uint64_t blocks = (size + block - 1) / block;
  if (text == "-") return blocks == 0;
  while (true) {
    size_t comma = text.find(',');
    uint32_t sum = 0;
    if (!ParseSum(text.substr(0, comma), &sum)) return false;
    sums->push_back(sum);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return sums->size() == blocks;
}

// SIZE SUMS of a file the plan moves or takes over (or, in a journal of
// version 2, its DEV:INODE:SIZE:TIME) at `words[at]`; the words it takes go
// to `*taken`.
bool ParseKnownFile(const std::vector<std::string_view>& words, size_t at, int version,
                    KnownFile* file, size_t* taken) {
  if (version == 2) {
    *taken = 1;
    return at < words.size() && ParseIdentity(words[at], &file->location);
  }
  *taken = 2;
  FileContent& content = file->content;
  return at + 1 < words.size() && ParseHex(words[at], &content.size) &&
         ParseSums(words[at + 1], content.size, ContentBlockFor(content.size), &content.blockSums);
}

// The item of a PLAN record's words at `*at`, into `plan`; `*at` past it.
// False when the words there make no item.
bool ParseItem(const std::vector<std::string_view>& words, size_t* at, JournalRecords* plan) {
  const size_t i = *at;
  size_t taken = 0;
  std::string_view kind = words[i];
  if ((kind == "m" || kind == "r") && i + 2 < words.size()) {
    Move move{std::string(words[i + 1]), std::string(words[i + 2]), {}, kind == "m"};
    // A move whose new name stays may keep a copy under its own name.
    const bool keptCopy = !move.setAside && IsKeptCopyName(move.to);
    if (!IsRunFileName(move.from) || (!IsRunFileName(move.to) && !keptCopy) ||
        !ParseKnownFile(words, i + 3, plan->version, &move.file, &taken)) {
      return false;
    }
    plan->moves.push_back(std::move(move));
    *at = i + 3 + taken;
    return true;
  }
  if (kind == "a" && i + 1 < words.size()) {
    Adoption adoption{std::string(words[i + 1]), {}};
    if (!IsRunFileName(adoption.name) ||
        !ParseKnownFile(words, i + 2, plan->version, &adoption.file, &taken)) {
      return false;
    }
    plan->adopted.push_back(std::move(adoption));
    *at = i + 2 + taken;
    return true;
  }
  if (kind == "c" && i + 3 < words.size()) {
    Creation creation;
    creation.name = words[i + 1];
    if (!IsRunFileName(creation.name) || !ParseHex(words[i + 2], &creation.size) ||
        !ParseSums(words[i + 3], creation.size, kSumBlock, &creation.blockSums)) {
      return false;
    }
    plan->created.push_back(std::move(creation));
    *at = i + 4;
    return true;
  }
  return false;
}

// The items of a PLAN record's words (after the keyword) into `plan`; false
// when they do not make a plan. `tolerant`: the words of a plan that failed
// its checksum, for the way back by hand: an item that does not read is
// passed over a word at a time, and the items that read are taken.
bool ParsePlan(const std::vector<std::string_view>& words, JournalRecords* plan,
               bool tolerant = false) {
  for (size_t i = 1; i < words.size();) {
    JournalRecords item;
    item.version = plan->version;
    size_t next = i;
    if (!ParseItem(words, &next, &item)) {
      if (!tolerant) return false;
      ++i;
      continue;
    }
    plan->moves.insert(plan->moves.end(), item.moves.begin(), item.moves.end());
    plan->adopted.insert(plan->adopted.end(), item.adopted.begin(), item.adopted.end());
    plan->created.insert(plan->created.end(), item.created.begin(), item.created.end());
    i = next;
  }
  return true;
}

// The first move of the bytes of a PLAN record that failed its checksum,
// when they hold a whole one: the words up to a blank after its last.
std::optional<Move> FirstMoveOf(std::string_view text, int version) {
  std::vector<std::string_view> words = Words(text);
  // The move's last word must be followed by a blank: a word cut short at
  // the end could read as another one.
  const size_t length = version == 2 ? 5 : 6;
  if (words.size() < length + 1 || words[0] != "PLAN") return std::nullopt;
  JournalRecords plan;
  plan.version = version;
  if (!ParsePlan({words.begin(), words.begin() + static_cast<std::ptrdiff_t>(length)}, &plan) ||
      plan.moves.size() != 1) {
    return std::nullopt;
  }
  return plan.moves.front();
}

bool AllZero(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> kTable = MakeCrcTable();
  return kTable;
}

}  // namespace

uint32_t Checksum(std::string_view bytes) {
  const std::array<uint32_t, 256>& table = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

uint64_t ContentBlockFor(uint64_t size) {
  uint64_t block = kSumBlock;
  while ((size + block - 1) / block > 256) block *= 2;
  return block;
}

void BlockSums::Add(std::string_view bytes) {
  const std::array<uint32_t, 256>& table = CrcTable();
  while (!bytes.empty()) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size(), block_ - inBlock_));
    for (unsigned char byte : bytes.substr(0, take)) {
      crc_ = table[(crc_ ^ byte) & 0xFF] ^ (crc_ >> 8);
    }
    inBlock_ += take;
    size_ += take;
    bytes.remove_prefix(take);
    if (inBlock_ == block_) {
      sums_.push_back(crc_ ^ 0xFFFFFFFFu);
      crc_ = 0xFFFFFFFFu;
      inBlock_ = 0;
    }
  }
}

FileContent BlockSums::Finish() {
  if (inBlock_ > 0) sums_.push_back(crc_ ^ 0xFFFFFFFFu);
  FileContent content{size_, std::move(sums_)};
  sums_.clear();
  size_ = 0;
  inBlock_ = 0;
  crc_ = 0xFFFFFFFFu;
  return content;
}

Creation CreationOf(std::string name, std::string_view bytes) {
  BlockSums sums(kSumBlock);
  sums.Add(bytes);
  FileContent content = sums.Finish();
  return Creation{std::move(name), content.size, std::move(content.blockSums)};
}

std::string HeaderRecord() {
  return Line(kHeader);
}

std::string PlanRecord(const JournalRecords& plan) {
  std::string words = "PLAN";
  for (const Move& move : plan.moves) {
    words += std::string(move.setAside ? " m " : " r ") + move.from + " " + move.to + " " +
             ContentText(move.file.content.size, move.file.content.blockSums);
  }
  for (const Adoption& adoption : plan.adopted) {
    words += " a " + adoption.name + " " +
             ContentText(adoption.file.content.size, adoption.file.content.blockSums);
  }
  for (const Creation& creation : plan.created) {
    words += " c " + creation.name + " " + ContentText(creation.size, creation.blockSums);
  }
  return Line(words);
}

std::string CommitRecord() {
  return Line("COMMIT");
}

ParsedJournal ParseJournal(std::string_view bytes) {
  ParsedJournal parsed;
  auto reading = [&parsed](JournalReading value) {
    parsed.reading = value;
    return parsed;
  };
  // Cut off inside the header line: nothing was recorded yet.
  const std::string header = HeaderRecord();
  if (bytes.size() < header.size() && std::string_view(header).starts_with(bytes)) return parsed;
  if (bytes.starts_with(kOlderHeader)) return reading(JournalReading::kOlder);
  const std::string version2 = Line(kVersion2Header);
  if (bytes.starts_with(version2)) {
    parsed.records.version = 2;
    bytes.remove_prefix(version2.size());
  } else if (bytes.starts_with(header)) {
    bytes.remove_prefix(header.size());
  } else {
    // Our header with a bad sum is damage; anything else is not ours.
    return reading(bytes.starts_with(kHeader) || bytes.starts_with(kVersion2Header)
                       ? JournalReading::kDamaged
                       : JournalReading::kNotOurs);
  }

  enum class Stage { kHeader, kPlan, kCommit } stage = Stage::kHeader;
  while (!bytes.empty()) {
    size_t end = bytes.find("\r\n");
    std::string_view line = bytes.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? "" : bytes.substr(end + 2);
    // A file that ends in zero bytes (its data never reached the disk)
    // ends where they begin.
    const bool last = AllZero(rest);
    size_t blank = line.rfind(' ');
    uint64_t sum = 0;
    bool intact = end != std::string_view::npos && blank != std::string_view::npos &&
                  line.substr(blank + 1).size() == 8 && ParseHex(line.substr(blank + 1), &sum) &&
                  Checksum(line.substr(0, blank)) == sum;
    if (!intact) {
      if (!last) return reading(JournalReading::kDamaged);
      if (AllZero(line) && end == std::string_view::npos) break;  // zeros only: nothing more
      parsed.lastLeftOut = true;
      if (stage == Stage::kHeader) {
        std::string_view words = blank == std::string_view::npos ? line : line.substr(0, blank);
        if (std::optional<Move> move =
                FirstMoveOf(end == std::string_view::npos ? line : words, parsed.records.version)) {
          parsed.firstMoveLeftOut = std::move(move);
        }
        // The plan as its words stand, the checksum's blank and word left
        // out where they are there.
        JournalRecords plan;
        plan.version = parsed.records.version;
        ParsePlan(Words(words), &plan, /*tolerant=*/true);
        if (!plan.moves.empty() || !plan.adopted.empty() || !plan.created.empty()) {
          plan.planned = true;
          parsed.planLeftOut = std::move(plan);
        }
      }
      break;
    }
    std::vector<std::string_view> words = Words(line.substr(0, blank));
    bool fits = false;
    if (words[0] == "PLAN" && stage == Stage::kHeader) {
      fits = ParsePlan(words, &parsed.records);
      parsed.records.planned = true;
      stage = Stage::kPlan;
    } else if (words[0] == "COMMIT" && stage == Stage::kPlan && words.size() == 1) {
      fits = true;
      parsed.records.committed = true;
      stage = Stage::kCommit;
    }
    if (!fits) return reading(JournalReading::kDamaged);
    if (last) break;
    bytes = rest;
  }
  return parsed;
}

}  // namespace sortrun
