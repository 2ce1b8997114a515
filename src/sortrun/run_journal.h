// The run's journal: a small text file in the menu directory that records
// every change of the run before it is made, so that a run cut off at any
// instant (a kill, a power cut) is put back, or finished, by the next run.
//
// The journal holds one line per record, each ending in a checksum of its
// own bytes; a last line that is cut short or fails its checksum counts as
// never written. Its records, in the order a run writes them:
//
//   PAGESORT JOURNAL 1                   who wrote it
//   LOAD m FROM TO ... a BACKUP ...      the load's moves (page names to
//                                        backup names) and the backups it
//                                        takes over as they are
//   REPAIR COPY                          a completed copy of a short page
//   WRITE c NAME ... k NAME COPY N SUM   the files the rewrite creates, and
//                                        the password files without a page
//                                        that it overwrites (with the copy
//                                        kept of each, its length and sum)
//   UNDO                                 (in place of COMMIT, when a run is
//                                        undone) the files created are gone
//   COMMIT                               every written file is on the device
//   RESTORE m FROM TO ...                (in place of WRITE, on the path with
//                                        fewer than two pages) the moves that
//                                        give backups taken over their page
//                                        names
//
// Before COMMIT the run's changes are undone (last first); after it the
// backups and copies are removed. Each step looks at the disk first, so it
// can be repeated after a crash in the middle of it. The order of the run
// (records durable before their changes, the load's moves durable before a
// file is created under a name they freed) is kept by the load, the repair
// and the rewrite; this module keeps the records and does the undo and the
// finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sortrun/run_context.h"

namespace sortrun {

inline constexpr std::string_view kJournalName = "PAGESORT.JNL";

// The completed copy of short page `number` (PAGESORT.Rnn), the copy kept
// of a password file without page that the rewrite overwrites (PAGESORT.Onn),
// and the names under which the load keeps the old page backup and password
// backup it finds beside a page until the run ends (PAGESORT.Bnn, .Pnn).
std::string RepairCopyName(int number);
std::string KeptCopyName(int number);
std::string OldBackupName(int number);
std::string OldPasswordBackupName(int number);

// Whether `name` is one of the run's files: a page file or backup of pages
// 1 to 40 (PAGEn.DAT, PAGEn.PAS, PAGEn.BAK, PPASSn.BAK) or one of the run's
// copies, spelt as the run spells it. A journal names no other file: one
// that does (another directory, another file) is not acted on.
bool IsRunFileName(std::string_view name);

struct Move {
  std::string from;
  std::string to;
  bool operator==(const Move&) const = default;
};

// A file that the rewrite overwrites in place, with the copy of its old
// bytes kept until the run ends.
struct KeptOriginal {
  std::string name;
  std::string copy;
  uint32_t size = 0;
  uint32_t checksum = 0;
  bool operator==(const KeptOriginal&) const = default;
};

// What the records of one journal say.
struct JournalRecords {
  std::vector<Move> moves;           // in the order made, the restore's last
  std::vector<std::string> adopted;  // backups taken over without a move
  std::vector<std::string> repairs;  // completed copies
  std::vector<std::string> created;  // in the order made
  std::vector<KeptOriginal> kept;
  bool undone = false;  // the UNDO record: the created files are gone
  bool committed = false;
  bool operator==(const JournalRecords&) const = default;
};

// CRC-32 (the polynomial of zip and PNG) of `bytes`.
uint32_t Checksum(std::string_view bytes);

// The lines of the records, each with its checksum and CR LF.
std::string HeaderRecord();
std::string LoadRecord(const std::vector<Move>& moves, const std::vector<std::string>& adopted);
std::string RepairRecord(std::string_view copy);
std::string WriteRecord(const std::vector<std::string>& created,
                        const std::vector<KeptOriginal>& kept);
std::string CommitRecord();
std::string UndoRecord();
std::string RestoreRecord(const std::vector<Move>& moves);

enum class JournalReading : uint8_t {
  kOurs,     // read; a cut-off last record left out
  kNotOurs,  // does not begin with our header: another program's file
  kDamaged,  // ours, but a record other than the last is unreadable, or
             // one names a file that is not one of the run's
};

// Reads the bytes of a journal. An empty file, or one cut off inside its
// header, is ours with no records: a run writes nothing before its header
// is on the device. `intactLength`, when given, is the length of the records
// read (without a cut-off last one).
JournalReading ParseJournal(std::string_view bytes, JournalRecords* records,
                            size_t* intactLength = nullptr);

// Puts the directory back as it was before the run that wrote `records`:
// removes the files it created, gives the password files it overwrote their
// old bytes, removes its copies, and gives every file it moved its old name,
// last change first. Before the first move back, the journal (whose intact
// records are `journalText`) gets the UNDO record. Quiet; answers false when
// a step could not be done (the journal must then stay for the next run).
bool UndoRun(RunContext& run, const JournalRecords& records, std::string_view journalText);

// Removes the backups, the copies and the files kept of a committed run.
// Quiet; false when one of them stays.
bool FinishRun(RunContext& run, const JournalRecords& records);

// Removes the old backups that the load set aside (the move targets
// PAGESORT.Bnn and PAGESORT.Pnn). Quiet; false when one of them stays.
bool RemoveOldBackups(RunContext& run, const JournalRecords& records);

// The journal of the run in progress.
class RunJournal final : public runtime::Rollback {
 public:
  explicit RunJournal(RunContext& run) : run_(run) {}
  ~RunJournal() { run_.ending.Withdraw(this); }
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Creates the journal with its header and the load's record, on the
  // device before the first move. The ending's rollback is registered from
  // here on. Ends the run when the journal cannot be written.
  void BeginLoad(const std::vector<Move>& moves, const std::vector<std::string>& adopted);
  void RecordRepair(std::string_view copy);
  void RecordWrite(const std::vector<std::string>& created, const std::vector<KeptOriginal>& kept);
  // From here on nothing is undone: the rollback is withdrawn.
  void RecordCommit();
  void RecordRestore(const std::vector<Move>& moves);
  // Removes the journal: the run's files are as the records say they end.
  void Remove();

  // What this run has made of what its records announce: the ending's
  // rollback removes only the copies and files that this process created
  // (a name announced but taken by a file that is not the run's is never
  // removed), and moves back what the records say was moved.
  void NoteRepairCopy(std::string_view copy);
  void NoteCreated(std::string_view name);
  void NoteKept(const KeptOriginal& kept);

  // The ending's rollback after a fatal error, in force from BeginLoad to
  // RecordCommit: undoes the run in progress and removes its journal when
  // that succeeded.
  bool RollBack() override;

  // What the journal file says.
  const JournalRecords& Records() const { return records_; }
  // The records as written.
  const std::string& Text() const { return text_; }

 private:
  void Append(const std::string& record);

  RunContext& run_;
  bool active_ = false;
  std::string text_;
  JournalRecords records_;
  JournalRecords made_;
};

// After the answer C, before anything else: finds the journal of an
// interrupted run and puts its files back (or finishes them), printing one
// row; refuses, before any change, a journal that is not ours, cannot be
// read or cannot be removed.
void RecoverInterruptedRun(RunContext& run);

}  // namespace sortrun
