// The journal's format: its records, their checksums and their reading, as
// pure functions of bytes. (What a run writes when is run_journal.h's; what
// the next run makes of a journal is recovery.h's.)
//
// The journal is a text file of records, one per line, each ending in a
// blank, the checksum (CRC-32, eight hexadecimal digits) of the bytes before
// that blank, and CR LF:
//
//   PAGESORT JOURNAL 3               who wrote it
//   PLAN item ...                    every change the run will make, and how
//                                    to know each file it names:
//     m FROM TO SIZE SUMS              a move set aside: FROM becomes TO,
//                                      which goes once the run is finished
//     r FROM TO SIZE SUMS              a move whose TO stays: a file gets its
//                                      name back, or a copy is kept
//     a NAME SIZE SUMS                 a file taken over where it stands,
//                                      which goes once the run is finished
//     c NAME SIZE SUMS                 a file the run creates
//   COMMIT                           every file written is on the device
//
// A file is known by its bytes: SIZE is its length in hexadecimal and SUMS
// the checksums of its blocks, comma-separated ("-" for an empty file). A
// file the run creates has blocks of 512 bytes, so that one cut short is
// known block by block; a file it moves or takes over has blocks of
// ContentBlockFor(SIZE) bytes, so that a large file takes few sums. Nothing
// of where a file is (device, inode, time) is recorded: a directory copied,
// touched or mounted again is recovered all the same. The header and the plan
// are written together, before the first change; the commit record once
// every file written is on the device. Moves are listed first, in the order
// they are made, so that a plan cut short still shows its first move.
//
// A journal of version 2 (written by the pagesort before this one) knows a
// moved or taken-over file by DEV:INODE:SIZE:TIME instead; it is read and
// recovered by that rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sortrun {

// What a file held: its length and the checksum of each block of its bytes.
struct FileContent {
  uint64_t size = 0;
  std::vector<uint32_t> blockSums;  // one per block, the last maybe shorter
  bool operator==(const FileContent&) const = default;
};

// The block of the checksums of a created file.
inline constexpr size_t kSumBlock = 512;

// The block of the checksums of a file of `size` bytes that the run moves
// or takes over: 512 bytes, doubled until the file takes at most 256 sums.
uint64_t ContentBlockFor(uint64_t size);

// Which file a name held, as a journal of version 2 recorded it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file the plan names where it stands: by its content, or, in a journal
// of version 2, by where it was.
struct KnownFile {
  FileContent content;
  FileIdentity location;  // version 2 only
  bool operator==(const KnownFile&) const = default;
};

struct Move {
  std::string from;
  std::string to;
  KnownFile file;
  bool setAside = true;  // the file at `to` goes once the run is finished
  bool operator==(const Move&) const = default;
};

struct Adoption {
  std::string name;
  KnownFile file;
  bool operator==(const Adoption&) const = default;
};

struct Creation {
  std::string name;
  uint64_t size = 0;
  std::vector<uint32_t> blockSums;  // one per kSumBlock bytes, the last maybe shorter
  bool operator==(const Creation&) const = default;
};

// The version of the journal this program writes.
inline constexpr int kJournalVersion = 3;

// What the records of one journal say.
struct JournalRecords {
  int version = kJournalVersion;  // 2: its files are known by where they were
  bool planned = false;           // the PLAN record is there
  std::vector<Move> moves;
  std::vector<Adoption> adopted;
  std::vector<Creation> created;
  bool committed = false;
  bool operator==(const JournalRecords&) const = default;
};

// CRC-32 (the polynomial of zip and PNG) of `bytes`.
uint32_t Checksum(std::string_view bytes);

// The entry for a file the run creates with `bytes`.
Creation CreationOf(std::string name, std::string_view bytes);

// The checksums of `bytes` in blocks of `block` bytes, the last maybe
// shorter, one after the other: Add each piece of the file as it is read.
class BlockSums {
 public:
  explicit BlockSums(uint64_t block) : block_(block) {}
  void Add(std::string_view bytes);
  // The content of all the bytes added.
  FileContent Finish();

 private:
  uint64_t block_;
  uint64_t size_ = 0;
  uint64_t inBlock_ = 0;
  uint32_t crc_ = 0xFFFFFFFFu;
  std::vector<uint32_t> sums_;
};

// The lines of the records, each with its checksum and CR LF.
std::string HeaderRecord();
std::string PlanRecord(const JournalRecords& plan);
std::string CommitRecord();

enum class JournalReading : uint8_t {
  kOurs,     // read: every record intact, or all but the last
  kOlder,    // the journal of a version of pagesort too old to read (version 1)
  kNotOurs,  // does not begin with our header: another program's file
  kDamaged,  // ours, but a record other than the last fails its checksum,
             // or one does not make sense (out of order, a name that is not
             // one of the run's files)
};

struct ParsedJournal {
  JournalReading reading = JournalReading::kOurs;
  // The intact records.
  JournalRecords records;
  // The last record failed its checksum (cut short, zero-filled or
  // changed) and is not in `records`: whether it counts as never written
  // is for the reader to decide against the directory.
  bool lastLeftOut = false;
  // When the record left out is the plan: its first move, read from its
  // bytes as they stand, if they hold a whole one; and the whole plan so
  // read, when its words make one (for the way back by hand, which checks
  // every file before it names it).
  std::optional<Move> firstMoveLeftOut;
  std::optional<JournalRecords> planLeftOut;
};

// Reads the bytes of a journal, of this version or of version 2. An empty
// file, or one cut off inside its header, is ours with no records: a run
// writes nothing before its header is on the device.
ParsedJournal ParseJournal(std::string_view bytes);

}  // namespace sortrun
