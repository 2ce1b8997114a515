// The journal's format: its records, their checksums and their reading, as
// pure functions of bytes. (What a run writes when is run_journal.h's; what
// the next run makes of a journal is recovery.h's.)
//
// The journal is a text file of records, one per line, each ending in a
// blank, the checksum (CRC-32, eight hexadecimal digits) of the bytes before
// that blank, and CR LF:
//
//   PAGESORT JOURNAL 2               who wrote it
//   PLAN item ...                    every change the run will make, and how
//                                    to know each file it names:
//     m FROM TO ID                     a move set aside: FROM becomes TO,
//                                      which goes once the run is finished
//     r FROM TO ID                     a move that gives a file its name
//                                      back (TO stays)
//     a NAME ID                        a file taken over where it stands,
//                                      which goes once the run is finished
//     c NAME SIZE SUM,SUM,...          a file the run creates: its length
//                                      and the checksum of each 512-byte
//                                      block of its bytes
//   COMMIT                           every file written is on the device
//
// An ID is the file's identity when the plan was made, DEV:INODE:SIZE:TIME
// in hexadecimal (TIME the last change of its data, in nanoseconds). The
// header and the plan are written together, before the first change; the
// commit record once every file written is on the device. Moves are listed
// first, in the order they are made, so that a plan cut short still shows
// its first move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sortrun {

// Which file a name held when the run planned its changes.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Move {
  std::string from;
  std::string to;
  FileIdentity identity;
  bool setAside = true;  // the file at `to` goes once the run is finished
  bool operator==(const Move&) const = default;
};

struct Adoption {
  std::string name;
  FileIdentity identity;
  bool operator==(const Adoption&) const = default;
};

// The block of the checksums of a created file.
inline constexpr size_t kSumBlock = 512;

struct Creation {
  std::string name;
  uint64_t size = 0;
  std::vector<uint32_t> blockSums;  // one per kSumBlock bytes, the last maybe shorter
  bool operator==(const Creation&) const = default;
};

// What the records of one journal say.
struct JournalRecords {
  bool planned = false;  // the PLAN record is there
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

// The lines of the records, each with its checksum and CR LF.
std::string HeaderRecord();
std::string PlanRecord(const JournalRecords& plan);
std::string CommitRecord();

enum class JournalReading : uint8_t {
  kOurs,     // read: every record intact, or all but the last
  kOlder,    // the journal of an earlier version of pagesort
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
  // bytes as they stand, if they hold a whole one.
  std::optional<Move> firstMoveLeftOut;
};

// Reads the bytes of a journal. An empty file, or one cut off inside its
// header, is ours with no records: a run writes nothing before its header
// is on the device.
ParsedJournal ParseJournal(std::string_view bytes);

}  // namespace sortrun
