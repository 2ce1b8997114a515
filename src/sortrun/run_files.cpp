/*
 * Lists the run's directory once, answers later questions from that listing, and holds the helpers
 * that read a file for the plan, lock the directory, write it through to the disk and end the run
 * with a message. Building a RunDirectory pins the status of what it found, and PlannedContent
 * later compares the file it opens with such a status, so the listing comes before the reading.
 * Failures end in run.ending.FatalError, directly or through StopAfterFileError, Refuse and
 * StopForChange. The code after those calls relies on their not returning.
 */
#include "sortrun/run_files.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fileutil/fileutil.h"
#include "platform/platform.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "runtime/message_catalogue.h"
#include "sortrun/run_names.h"
#include "textio/line_files.h"

namespace sortrun {

namespace {

// `word` as a shell takes it as one argument and nothing else: as it is
// when it holds only characters no shell gives a meaning, else quoted (a
// DIRECTORY of spaces or `$(...)` must not make the advice another command).
std::string CommandWord(const std::string& word) {
#ifdef _WIN32
  constexpr std::string_view kPlainMarks = "_@+=:,./-\\";
#else
  // A backslash is plain only in the Windows set, where it separates directories; a POSIX shell
  // takes it as an escape, so here it forces quoting.
  constexpr std::string_view kPlainMarks = "_@%+=:,./-";
#endif
  // An empty word is not plain: unquoted it would vanish from the command instead of standing as
  // an empty argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kPlainMarks.find(c) != std::string_view::npos;
  });
  if (plain) return word;
#ifdef _WIN32
  // cmd.exe: a name holds no double quote.
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the name closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

}  // namespace

// Repeated names are dropped before quoting and the first occurrence keeps its place, so A, B, A
// gives two words, A then B.
std::string CommandNames(RunContext& run, const std::vector<std::string>& names) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
  }
  std::string text;
  for (const std::string& name : once) {
    text += (text.empty() ? "" : " ") + CommandWord(Shown(run, name));
  }
  return text;
}

std::string Shown(RunContext& run, std::string_view name) {
  return run.ending.Shown(name);
}

std::string MakeWritableCommand(RunContext& run, const std::vector<std::string>& names) {
#ifdef _WIN32
  return "attrib -r " + CommandNames(run, names);
#else
  return "chmod u+w " + CommandNames(run, names);
#endif
}

bool PageFileExists(RunContext& run, std::string_view name) {
  bool exists = run.files.FileExists(name) != 0;
  // The answer alone cannot tell "not there" from "could not find out", so the error number is
  // checked before it is used.
  if (run.files.FileErrorNumber() != 0) {
    StopAfterFileError(run, name, "cannot tell whether the file is there");
  }
  return exists;
}

FileIdentity LocationOf(const platform::FileStatus& status) {
  return FileIdentity{status.device, status.inode, status.size, status.modified};
}

// Either match is enough: the same device and inode, whatever the size, or the same size and
// modification time under another inode. A file that grew in place from 100 to 120 bytes therefore
// still passes here; PlannedContent catches it by comparing sizes as well. Anything but two
// regular files never matches.
bool SameFile(const platform::FileStatus& listed, const platform::FileStatus& now) {
  using Type = platform::FileStatus::Type;
  if (listed.type != Type::kRegular || now.type != Type::kRegular) return false;
  if (listed.device == now.device && listed.inode == now.inode) return true;
  return listed.size == now.size && listed.modified == now.modified;
}

// Sums the file piece by piece, so it need not be held in memory whole. On failure content is left
// untouched and the error stays in run.files for the caller to report.
bool ContentOf(RunContext& run, const std::string& readName, uint64_t block, FileContent* content,
               platform::FileStatus* opened) {
  BlockSums sums(block);
  if (!run.files.FileReadPieces(readName, *opened, [&sums](std::string_view piece) {
        sums.Add(piece);
        return true;
      })) {
    return false;
  }
  *content = sums.Finish();
  return true;
}

// Opens readName but names the file as name in messages, since the two differ for an entry that
// RunDirectory::After has moved.
FileContent PlannedContent(RunContext& run, std::string_view name, const std::string& readName,
                           const platform::FileStatus& listed) {
  FileContent content;
  platform::FileStatus opened;
  if (!ContentOf(run, readName, ContentBlockFor(listed.size), &content, &opened)) {
    // Asked first, so that a replaced file gets the advice to run again rather than a plain read
    // error.
    if (run.files.FileWasReplaced()) StopForChange(run, name);
    StopAfterFileError(run, name, "cannot be read");
  }
  // The block size was chosen for the size listed: a file that has another
  // is not the one listed.
  if (!SameFile(listed, opened) || content.size != listed.size) StopForChange(run, name);
  return content;
}

void StopForChange(RunContext& run, std::string_view name) {
  Refuse(run, {std::string(name)},
         "changed while pagesort was working (replaced, edited or moved by someone else): "
         "nothing of the change is lost; run pagesort again when it is done");
}

// Takes both the number and the code from the last error of run.files, so call it before another
// file routine is used.
void StopAfterFileError(RunContext& run, std::string_view file, std::string what) {
  const uint16_t number = ReportableFileError(run);
  run.ending.FatalError(
      number,
      runtime::Failure{{std::string(file)}, std::move(what), run.files.FileErrorCode(), {}});
}

void Refuse(RunContext& run, std::vector<std::string> files, std::string why) {
  // The code is 0 because the run itself decided to stop; no system call failed.
  run.ending.FatalError(runtime::kPathFileAccessError,
                        runtime::Failure{std::move(files), std::move(why), 0, {}});
}

RunDirectory::RunDirectory(RunContext& run) {
  // Pins from an earlier listing must not be held against the files found now.
  run.listed.Clear();
  std::vector<std::string> names;
  run.files.FileListNames(names);
  if (run.files.FileErrorNumber() != 0) {
    StopAfterFileError(run, ".", "the directory cannot be listed");
  }
  // Links are gathered and refused after the loop, so one message names them all. Two spellings of
  // one name stop the run at once, and so are reported before any link.
  std::vector<std::string> links;
  for (const std::string& name : names) {
    std::string upper;
    if (!IsRunEntry(name, &upper)) continue;
    Found found{name, {}, {}};
    if (!run.files.FileStatusOf(name, found.status)) {
      // Gone since the listing: not there. Any other failure leaves the run
      // unable to know what is there.
      if (run.files.FileErrorNumber() == runtime::kFileNotFound) continue;
      StopAfterFileError(run, name, "cannot tell what the file is");
    }
    if (found.status.type == platform::FileStatus::Type::kSymbolicLink) links.push_back(name);
    run.listed.Pin(name, found.status);
    // Entries are keyed by the upper-case name, so page1.dat and PAGE1.DAT collide. After this
    // call found may have been moved from even if nothing was inserted, so the message uses name
    // and the entry already there.
    auto [at, fresh] = entries_.emplace(upper, std::move(found));
    if (!fresh) {
      Refuse(run, {name},
             Shown(run, at->second.spelling) +
                 " is there too, in another letter case; rename or remove one of them and run "
                 "pagesort again");
    }
  }
  if (!links.empty()) {
    Refuse(run, links,
           std::string(links.size() == 1 ? "is a symbolic link" : "are symbolic links") +
               ", and pagesort changes no file outside the directory: put a copy of the file in "
               "place of the link and run pagesort again");
  }
}

// Finds an entry of any type, a directory included, where Exists accepts regular files only. The
// pointer leads into this object and must not outlive it.
const platform::FileStatus* RunDirectory::Entry(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second.status;
}

bool RunDirectory::Exists(std::string_view name) const {
  const platform::FileStatus* status = Entry(name);
  return status != nullptr && status->type == platform::FileStatus::Type::kRegular;
}

// The name must have an entry: the lookup is not checked, so ask Entry or Exists first.
const std::string& RunDirectory::Spelling(std::string_view name) const {
  return entries_.find(name)->second.spelling;
}

// Gives the name to open the file by. It differs from name only for an entry that After moved;
// otherwise name comes back as it was given.
std::string RunDirectory::ReadName(std::string_view name) const {
  auto found = entries_.find(name);
  if (found == entries_.end() || found->second.readName.empty()) return std::string(name);
  return found->second.readName;
}

// Works out the listing as it would be after the removals and with the moves undone, on a copy;
// neither this object nor the disk changes. Removals come first, so a name that is both removed
// and moved back to ends up present.
RunDirectory RunDirectory::After(const std::vector<std::string>& removed,
                                 const std::vector<Move>& movedBack) const {
  RunDirectory after;
  after.entries_ = entries_;
  for (const std::string& name : removed) {
    if (auto found = after.entries_.find(name); found != after.entries_.end()) {
      after.entries_.erase(found);
    }
  }
  for (const Move& move : movedBack) {
    auto found = after.entries_.find(move.to);
    if (found == after.entries_.end()) continue;
    Found file = std::move(found->second);
    // The disk still has the file under its old name. Undoing a move from PAGE3.DAT to PAGE3.BAK
    // files the entry under PAGE3.DAT with readName PAGE3.BAK. A readName already set is kept, as
    // it is where the bytes really are.
    if (file.readName.empty()) file.readName = file.spelling;
    // Given back its name as the run spells it.
    file.spelling = move.from;
    after.entries_.erase(found);
    // Replaces an entry still listed under that name; a plain insert would keep the old one and
    // lose the moved file.
    after.entries_.insert_or_assign(move.from, std::move(file));
  }
  return after;
}

uint16_t ReportableFileError(RunContext& run) {
  int16_t error = run.files.FileErrorNumber();
  // Only 1 to 255 fits the low byte of a catalogue key: error 5 is looked up as 0x1005, while
  // 0x100 would change the bits above it. Numbers out of range or without a text become
  // kPathFileAccessError.
  if (error > 0 && error < 0x100 &&
      runtime::CatalogueText(static_cast<uint16_t>(0x1000 | error)).has_value()) {
    return static_cast<uint16_t>(error);
  }
  return runtime::kPathFileAccessError;
}

// The system code comes from result, not from the last error of run.files, and the caller chooses
// the error number.
void CreateRunFileFailed(RunContext& run, const std::string& name, std::string_view what,
                         uint16_t error, const platform::Result& result) {
  run.ending.FatalError(
      error, runtime::Failure{{name}, std::string(what) + " cannot be created", result.code, {}});
}

void SyncRunDirectory(RunContext& run) {
  // One failure is retried; a second ends the run, so returning means the directory was committed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    run.files.FileCommitDirectory(kJournalName);
    if (run.files.FileErrorNumber() == 0) return;
  }
  StopAfterFileError(run, ".", "the directory cannot be written through to the disk");
}

void LockRunDirectory(RunContext& run) {
  if (run.files.FileLockDirectory(".")) return;
  // A lock held by another process gets its own message because waiting can cure it; other
  // failures are reported as file errors.
  if (run.files.FileErrorNumber() == fileutil::kLockHeldElsewhere) {
    run.ending.FatalError(runtime::kPermissionDenied,
                          runtime::Failure{{"."},
                                           "another process holds a lock on this directory "
                                           "(another pagesort run?); try again when it has ended",
                                           0,
                                           {}});
  }
  StopAfterFileError(run, ".", "the directory cannot be locked");
}

}  // namespace sortrun
