#include "sortrun/run_journal.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "fileutil/fileutil.h"
#include "runtime/console.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "sortrun/page_table.h"
#include "sortrun/run_files.h"

namespace sortrun {

namespace {

constexpr std::string_view kHeader = "PAGESORT JOURNAL 1";
// A journal, like a password file the run keeps aside, is a few kilobytes;
// anything much larger is not one of the run's.
constexpr size_t kLongestJournal = 1 << 20;
constexpr uint32_t kJournalMode = 0644;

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

// One record line: its words, a blank, the checksum of what stands before
// the blank, CR LF.
std::string Line(std::string_view words) {
  std::string line(words);
  line += ' ';
  line += Hex8(Checksum(words));
  line += "\r\n";
  return line;
}

std::string TwoDigits(int number) {
  char text[3];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// Whether `text` is the page number text of 1 to 40 ("1" to "40", no
// leading zero).
bool IsPageNumberText(std::string_view text) {
  if (text.empty() || text.size() > 2 || text[0] == '0') return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= kFirstPageNumber && number <= kLastPageNumber;
}

bool IsTwoDigitPageNumber(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '4' || text[1] < '0' || text[1] > '9') {
    return false;
  }
  int number = (text[0] - '0') * 10 + (text[1] - '0');
  return number >= kFirstPageNumber && number <= kLastPageNumber;
}

}  // namespace

bool IsRunFileName(std::string_view name) {
  auto numbered = [&](std::string_view prefix, std::string_view suffix) {
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           IsPageNumberText(
               name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  };
  if (numbered("PAGE", ".DAT") || numbered("PAGE", ".PAS") || numbered("PAGE", ".BAK") ||
      numbered("PPASS", ".BAK")) {
    return true;
  }
  return name.size() == 12 && name.starts_with("PAGESORT.") &&
         std::string_view("ROBP").find(name[9]) != std::string_view::npos &&
         IsTwoDigitPageNumber(name.substr(10));
}

namespace {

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

bool ParseHex(std::string_view text, uint32_t* value) {
  if (text.size() != 8) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDecimal(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 10);
  return error == std::errc() && end == text.data() + text.size();
}

// The fields of one record (its words without the keyword) into `records`;
// false when they do not make a record of that kind.
bool ParseMoves(const std::vector<std::string_view>& words, JournalRecords* records,
                bool adoptions) {
  for (size_t i = 1; i < words.size();) {
    if (words[i] == "m" && i + 2 < words.size()) {
      if (!IsRunFileName(words[i + 1]) || !IsRunFileName(words[i + 2])) return false;
      records->moves.push_back({std::string(words[i + 1]), std::string(words[i + 2])});
      i += 3;
    } else if (adoptions && words[i] == "a" && i + 1 < words.size()) {
      if (!IsRunFileName(words[i + 1])) return false;
      records->adopted.emplace_back(words[i + 1]);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool ParseWrite(const std::vector<std::string_view>& words, JournalRecords* records) {
  for (size_t i = 1; i < words.size();) {
    if (words[i] == "c" && i + 1 < words.size()) {
      if (!IsRunFileName(words[i + 1])) return false;
      records->created.emplace_back(words[i + 1]);
      i += 2;
    } else if (words[i] == "k" && i + 4 < words.size()) {
      KeptOriginal kept;
      kept.name = words[i + 1];
      kept.copy = words[i + 2];
      if (!IsRunFileName(kept.name) || !IsRunFileName(kept.copy) ||
          !ParseDecimal(words[i + 3], &kept.size) || !ParseHex(words[i + 4], &kept.checksum)) {
        return false;
      }
      records->kept.push_back(std::move(kept));
      i += 5;
    } else {
      return false;
    }
  }
  return true;
}

// Quiet existence test: 1 there, 0 not there, -1 cannot tell.
int Presence(RunContext& run, std::string_view name) {
  bool exists = run.files.FileExists(name) != 0;
  if (run.files.FileErrorNumber() != 0) return -1;
  return exists ? 1 : 0;
}

// Removes `name` if it is there; false when it stays (or cannot be told).
bool RemoveIfPresent(RunContext& run, std::string_view name) {
  int present = Presence(run, name);
  if (present <= 0) return present == 0;
  run.files.FileDelete(name);
  return Presence(run, name) == 0;
}

// Whether the file `name` holds the bytes described (length and checksum).
bool Holds(RunContext& run, std::string_view name, const KeptOriginal& kept) {
  std::string bytes;
  if (run.files.FileReadBytes(name, bytes, kLongestJournal) < 0) return false;
  return bytes.size() == kept.size && Checksum(bytes) == kept.checksum;
}

// Gives a password file that the rewrite overwrote its old bytes from the
// copy kept of it, then removes the copy. The copy is used only when it is
// complete (its sum is the recorded one); until the file itself has been
// overwritten, the file still holds them and the copy may be incomplete.
bool RestoreKept(RunContext& run, const KeptOriginal& kept) {
  if (!Holds(run, kept.name, kept)) {
    std::string bytes;
    if (run.files.FileReadBytes(kept.copy, bytes, kLongestJournal) < 0) return false;
    if (bytes.size() != kept.size || Checksum(bytes) != kept.checksum) return false;
    int present = Presence(run, kept.name);
    if (present < 0) return false;
    run.files.FileWriteBytes(
        kept.name, bytes,
        present == 1 ? fileutil::WriteDisposition::kInPlace : fileutil::WriteDisposition::kNewFile,
        0600);
    if (run.files.FileErrorNumber() != 0) return false;
  }
  return RemoveIfPresent(run, kept.copy);
}

// Gives a moved file its old name back. Both names present means the move
// never reached the device (a stale file under the new name whose deletion
// did not either): nothing to undo.
bool MoveBack(RunContext& run, const Move& move) {
  int at = Presence(run, move.to);
  if (at <= 0) return at == 0;
  int from = Presence(run, move.from);
  if (from != 0) return from == 1;
  run.files.FileRename(move.to, move.from);
  return run.files.FileErrorNumber() == 0;
}

// Ends the run for a journal that cannot be written, with the number the
// quiet routine recorded when it is one a report can show.
[[noreturn]] void JournalFailed(RunContext& run) {
  uint16_t number = ReportableFileError(run);
  run.ending.NoteFailure(kJournalName, "the journal cannot be written");
  run.ending.FatalError(number);
}

}  // namespace

std::string RepairCopyName(int number) {
  return "PAGESORT.R" + TwoDigits(number);
}

std::string KeptCopyName(int number) {
  return "PAGESORT.O" + TwoDigits(number);
}

std::string OldBackupName(int number) {
  return "PAGESORT.B" + TwoDigits(number);
}

std::string OldPasswordBackupName(int number) {
  return "PAGESORT.P" + TwoDigits(number);
}

uint32_t Checksum(std::string_view bytes) {
  static const std::array<uint32_t, 256> kTable = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string HeaderRecord() {
  return Line(kHeader);
}

std::string LoadRecord(const std::vector<Move>& moves, const std::vector<std::string>& adopted) {
  std::string words = "LOAD";
  for (const Move& move : moves) words += " m " + move.from + " " + move.to;
  for (const std::string& name : adopted) words += " a " + name;
  return Line(words);
}

std::string RepairRecord(std::string_view copy) {
  return Line("REPAIR " + std::string(copy));
}

std::string WriteRecord(const std::vector<std::string>& created,
                        const std::vector<KeptOriginal>& kept) {
  std::string words = "WRITE";
  for (const std::string& name : created) words += " c " + name;
  for (const KeptOriginal& file : kept) {
    words += " k " + file.name + " " + file.copy + " " + std::to_string(file.size) + " " +
             Hex8(file.checksum);
  }
  return Line(words);
}

std::string CommitRecord() {
  return Line("COMMIT");
}

std::string UndoRecord() {
  return Line("UNDO");
}

std::string RestoreRecord(const std::vector<Move>& moves) {
  std::string words = "RESTORE";
  for (const Move& move : moves) words += " m " + move.from + " " + move.to;
  return Line(words);
}

JournalReading ParseJournal(std::string_view bytes, JournalRecords* records, size_t* intactLength) {
  *records = JournalRecords();
  const size_t total = bytes.size();
  auto answer = [&](JournalReading reading) {
    if (intactLength != nullptr) *intactLength = total - bytes.size();
    return reading;
  };
  // Cut off inside the header line: nothing was recorded yet.
  std::string header = HeaderRecord();
  if (bytes.size() < header.size()) {
    if (intactLength != nullptr) *intactLength = 0;
    return std::string_view(header).starts_with(bytes) ? JournalReading::kOurs
                                                       : JournalReading::kNotOurs;
  }
  if (!bytes.starts_with(header)) {
    // Our header with a bad sum is damage; anything else is not ours.
    return bytes.starts_with(kHeader) ? JournalReading::kDamaged : JournalReading::kNotOurs;
  }
  bytes.remove_prefix(header.size());

  enum class Stage { kHeader, kLoad, kWrite, kCommit, kRestore, kUndo } stage = Stage::kHeader;
  while (!bytes.empty()) {
    size_t end = bytes.find("\r\n");
    std::string_view line = bytes.substr(0, end);
    bool last = end == std::string_view::npos || end + 2 == bytes.size();
    size_t blank = line.rfind(' ');
    uint32_t sum = 0;
    bool intact = end != std::string_view::npos && blank != std::string_view::npos &&
                  ParseHex(line.substr(blank + 1), &sum) && Checksum(line.substr(0, blank)) == sum;
    if (!intact) return last ? answer(JournalReading::kOurs) : JournalReading::kDamaged;
    std::vector<std::string_view> words = Words(line.substr(0, blank));
    bool fits = false;
    if (words[0] == "LOAD" && stage == Stage::kHeader) {
      fits = ParseMoves(words, records, /*adoptions=*/true);
      stage = Stage::kLoad;
    } else if (words[0] == "RESTORE" && stage == Stage::kLoad) {
      fits = ParseMoves(words, records, /*adoptions=*/false);
      stage = Stage::kRestore;
    } else if (words[0] == "REPAIR" && stage == Stage::kLoad && words.size() == 2) {
      fits = IsRunFileName(words[1]);
      records->repairs.emplace_back(words[1]);
    } else if (words[0] == "WRITE" && stage == Stage::kLoad) {
      fits = ParseWrite(words, records);
      stage = Stage::kWrite;
    } else if (words[0] == "UNDO" && stage == Stage::kWrite && words.size() == 1) {
      fits = true;
      records->undone = true;
      stage = Stage::kUndo;
    } else if (words[0] == "COMMIT" && stage == Stage::kWrite && words.size() == 1) {
      fits = true;
      records->committed = true;
      stage = Stage::kCommit;
    }
    if (!fits) return JournalReading::kDamaged;
    bytes.remove_prefix(end + 2);
  }
  return answer(JournalReading::kOurs);
}

bool UndoRun(RunContext& run, const JournalRecords& records, std::string_view journalText) {
  bool complete = true;
  if (!records.undone) {
    for (auto name = records.created.rbegin(); name != records.created.rend(); ++name) {
      complete = RemoveIfPresent(run, *name) && complete;
    }
  }
  for (const KeptOriginal& kept : records.kept) complete = RestoreKept(run, kept) && complete;
  for (const std::string& copy : records.repairs) complete = RemoveIfPresent(run, copy) && complete;
  // A move is given back only once everything created since is gone: a file
  // created under the name it freed would otherwise be in the way.
  if (!complete) return false;
  // The files created are gone for good, and the journal says so, before any
  // file is moved back under a name the rewrite had used: done again after a
  // crash, the undo would otherwise take a moved-back page for a created
  // file and delete it.
  if (!records.created.empty() && !records.undone) {
    run.files.FileCommitDirectory(kJournalName);
    if (run.files.FileErrorNumber() != 0) return false;
    run.files.FileWriteBytes(kJournalName, std::string(journalText) + UndoRecord(),
                             fileutil::WriteDisposition::kInPlace);
    if (run.files.FileErrorNumber() != 0) return false;
  }
  for (auto move = records.moves.rbegin(); move != records.moves.rend(); ++move) {
    complete = MoveBack(run, *move) && complete;
  }
  return complete;
}

bool FinishRun(RunContext& run, const JournalRecords& records) {
  bool complete = true;
  for (const Move& move : records.moves) complete = RemoveIfPresent(run, move.to) && complete;
  for (const std::string& name : records.adopted) complete = RemoveIfPresent(run, name) && complete;
  for (const std::string& copy : records.repairs) complete = RemoveIfPresent(run, copy) && complete;
  for (const KeptOriginal& kept : records.kept)
    complete = RemoveIfPresent(run, kept.copy) && complete;
  return complete;
}

bool RemoveOldBackups(RunContext& run, const JournalRecords& records) {
  bool complete = true;
  for (const Move& move : records.moves) {
    if (move.to.starts_with("PAGESORT.B") || move.to.starts_with("PAGESORT.P")) {
      complete = RemoveIfPresent(run, move.to) && complete;
    }
  }
  return complete;
}

void RunJournal::Append(const std::string& record) {
  size_t before = text_.size();
  text_ += record;
  run_.files.FileWriteBytes(
      kJournalName, text_,
      active_ ? fileutil::WriteDisposition::kInPlace : fileutil::WriteDisposition::kNewFile,
      kJournalMode);
  if (run_.files.FileErrorNumber() != 0) {
    // The record is not in the journal as far as the run knows; its bytes
    // on disk, if any, are written over by the next write.
    text_.resize(before);
    JournalFailed(run_);
  }
  active_ = true;
}

void RunJournal::BeginLoad(const std::vector<Move>& moves,
                           const std::vector<std::string>& adopted) {
  records_ = JournalRecords();
  records_.moves = moves;
  records_.adopted = adopted;
  made_ = JournalRecords();
  // A move is given back only when the disk shows it was made: the records'
  // moves serve the rollback as they stand.
  made_.moves = moves;
  // The rollback is in force before the file exists: a journal written in
  // part when its write fails is removed by it.
  run_.ending.SetRollback(this);
  Append(HeaderRecord() + LoadRecord(moves, adopted));
}

void RunJournal::RecordRepair(std::string_view copy) {
  records_.repairs.emplace_back(copy);
  Append(RepairRecord(copy));
}

void RunJournal::RecordWrite(const std::vector<std::string>& created,
                             const std::vector<KeptOriginal>& kept) {
  records_.created = created;
  records_.kept = kept;
  Append(WriteRecord(created, kept));
}

void RunJournal::RecordRestore(const std::vector<Move>& moves) {
  records_.moves.insert(records_.moves.end(), moves.begin(), moves.end());
  made_.moves.insert(made_.moves.end(), moves.begin(), moves.end());
  Append(RestoreRecord(moves));
}

void RunJournal::NoteRepairCopy(std::string_view copy) {
  made_.repairs.emplace_back(copy);
}

void RunJournal::NoteCreated(std::string_view name) {
  made_.created.emplace_back(name);
}

void RunJournal::NoteKept(const KeptOriginal& kept) {
  made_.kept.push_back(kept);
}

void RunJournal::RecordCommit() {
  Append(CommitRecord());
  records_.committed = true;
  run_.ending.SetRollback(nullptr);
}

void RunJournal::Remove() {
  run_.ending.SetRollback(nullptr);
  if (!active_) return;
  // A removal that fails is tried once more: everything else is done.
  if (!RemoveIfPresent(run_, kJournalName) && !RemoveIfPresent(run_, kJournalName)) {
    run_.ending.NoteFailure(kJournalName, "the journal cannot be removed");
    run_.ending.SetFilesOutcome("the files are as the run left them; run pagesort again");
    run_.ending.FatalError(runtime::kPathFileAccessError);
  }
  active_ = false;
  text_.clear();
}

bool RunJournal::RollBack() {
  run_.ending.SetRollback(nullptr);
  // Undone as the next run would undo it; the journal goes only when every
  // step is done, so that a rollback that cannot finish is finished later.
  return UndoRun(run_, made_, text_) && RemoveIfPresent(run_, kJournalName);
}

namespace {

// Stops the run for a journal it will not act on; nothing has been changed.
[[noreturn]] void RefuseJournal(RunContext& run, std::string_view why) {
  run.ending.NoteFailure(kJournalName, why);
  run.ending.FatalError(runtime::kPathFileAccessError);
}

}  // namespace

void RecoverInterruptedRun(RunContext& run) {
  int present = Presence(run, kJournalName);
  if (present < 0)
    RefuseJournal(run, "cannot tell whether the journal of an interrupted run is there");
  if (present == 0) return;
  // A journal that may not be removed would stop every later run: it is
  // left for the user before anything is changed.
  bool readOnly = run.files.FileIsReadOnly(kJournalName);
  if (run.files.FileErrorNumber() != 0) RefuseJournal(run, "the journal cannot be read");
  if (readOnly) RefuseJournal(run, "the journal is read-only, so pagesort could not remove it");
  std::string bytes;
  if (run.files.FileReadBytes(kJournalName, bytes, kLongestJournal) < 0) {
    RefuseJournal(run, "the journal cannot be read");
  }
  JournalRecords records;
  size_t intact = 0;
  switch (ParseJournal(bytes, &records, &intact)) {
    case JournalReading::kOurs:
      break;
    case JournalReading::kNotOurs:
      RefuseJournal(run, "not a journal of pagesort (another program's file?)");
    case JournalReading::kDamaged:
      RefuseJournal(run, "the journal is damaged");
  }
  bool done =
      records.committed ? FinishRun(run, records) : UndoRun(run, records, bytes.substr(0, intact));
  if (!done || !RemoveIfPresent(run, kJournalName)) {
    run.ending.NoteFailure(
        kJournalName, "the files of the interrupted run could not all be put back (or finished)");
    run.ending.SetFilesOutcome("the journal is kept: run pagesort again");
    run.ending.FatalError(runtime::kPathFileAccessError);
  }
  run.console.PrintLine(records.committed
                            ? "The interrupted run was finished: its pages are sorted."
                            : "The files of an interrupted run were put back.");
}

}  // namespace sortrun
