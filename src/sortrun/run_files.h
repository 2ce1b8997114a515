// The run's files as the directory holds them, and the quiet file routines
// as the sort run relies on them: a failure that the run cannot go on from
// ends it, with a number a report can show and a line that names the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sortrun/journal_format.h"
#include "sortrun/run_context.h"

namespace sortrun {

// The names as a command the user types takes them: "A B C", each as the
// line on standard error shows it (DIRECTORY/A with a DIRECTORY).
std::string CommandNames(RunContext& run, const std::vector<std::string>& names);

// `name` as the line on standard error shows it.
std::string Shown(RunContext& run, std::string_view name);

// The command that makes the files `names` writable, as this system's shell
// takes it: "chmod u+w A B" (on Windows "attrib -r A B").
std::string MakeWritableCommand(RunContext& run, const std::vector<std::string>& names);

// FileExists for a name the run relies on: a test that fails (rather than
// answering "no such file") ends the run, since the run cannot know what is
// there.
bool PageFileExists(RunContext& run, std::string_view name);

// Where a file is, as a journal of version 2 knew it.
FileIdentity LocationOf(const platform::FileStatus& status);

// Whether a file looked at again (`now`: its status as it was opened, or
// looked at once more) is the file the run listed: a regular file with the
// same device and inode, or, where a file system numbers a file anew for
// each look (FAT through FUSE), with the same size and time of change.
bool SameFile(const platform::FileStatus& listed, const platform::FileStatus& now);

// Whether the file system gave `status` a time finer than whole seconds:
// one that keeps fine times (ext4, NTFS) also keeps a file's number and time
// through a rename; FAT (2-second times) through FUSE may give a moved file
// a new number and the time of the move.
inline bool KeepsFineTimes(const platform::FileStatus& status) {
  return status.modified % 1'000'000'000 != 0;
}

// The content of the file read by `readName`, in blocks of `block` bytes,
// and its status as it was opened. Quiet: false, with the number in
// FileError, when it cannot be read.
bool ContentOf(RunContext& run, const std::string& readName, uint64_t block, FileContent* content,
               platform::FileStatus* opened);

// The content of a file the run moves or takes over, `name` (read by
// `readName`), which the run listed as `listed`, as the journal knows it.
// Ends the run when it cannot be read or is not the file that was listed.
FileContent PlannedContent(RunContext& run, std::string_view name, const std::string& readName,
                           const platform::FileStatus& listed);

// Ends the run because the file `name` is not what the run read of it: it
// was replaced or changed while the run was under way.
[[noreturn]] void StopForChange(RunContext& run, std::string_view name);

// Whether the file may not be written or removed: the run may not remove it.
inline bool IsReadOnly(const platform::FileStatus& status) {
  return status.readOnly;
}

// Ends the run after the quiet routine that just failed on `file`: with the
// number it recorded (when the catalogue has a text for it; else 75
// "Path/File access error"), `what` failed, and the system's words for the
// cause.
[[noreturn]] void StopAfterFileError(RunContext& run, std::string_view file, std::string what);

// Ends the run by a rule of its own (75 "Path/File access error"): `files`
// and why, in words that say what to do.
[[noreturn]] void Refuse(RunContext& run, std::vector<std::string> files, std::string why);

// The run's files of the menu directory (the journal, the page files and
// backups, the files it sets aside), from one listing and one look at each:
// what each name holds. Made, it has stopped the run with 75, before any
// change, when a name is there in more than one letter case (page1.dat
// beside PAGE1.DAT: the run could not tell which one it works on) or is a
// symbolic link (the run changes no file outside the directory).
class RunDirectory {
 public:
  explicit RunDirectory(RunContext& run);

  // The status of the entry of the run's name `name` (upper case), nullptr
  // when there is none.
  const platform::FileStatus* Entry(std::string_view name) const;
  // Whether `name` is a regular file here.
  bool Exists(std::string_view name) const;
  // The spelling on disk of the entry `name`.
  const std::string& Spelling(std::string_view name) const;
  // The name to read the entry `name` by: `name` itself, or in a view made by
  // After, the name of the file that would stand there.
  std::string ReadName(std::string_view name) const;

  // The directory as it would be after the files `removed` are removed and
  // each move's `to` gets its `from` back, in that order (what a recovery
  // does): a name that a move gives back is read from the file it moves.
  RunDirectory After(const std::vector<std::string>& removed,
                     const std::vector<Move>& movedBack) const;

 private:
  RunDirectory() = default;
  struct Found {
    std::string spelling;
    platform::FileStatus status;
    std::string readName;  // "" for the entry's own name
  };
  std::map<std::string, Found, std::less<>> entries_;
};

// The number to report for the failure the last quiet routine recorded: its
// FileError when the catalogue has a text for it, else 75 "Path/File access
// error".
uint16_t ReportableFileError(RunContext& run);

// Creates `name`, which must not exist, with `ownership`, and opens it for
// writing on `channel`. `created` runs as soon as the file exists (the
// journal's note that the file is the run's), before any refusal of the
// channel. A refused creation ends the run; `what` says what the file is
// for the line on standard error.
template <typename Created>
void CreateRunFile(RunContext& run, const std::string& name, int channel,
                   const platform::Ownership& ownership, std::string_view what, Created created);

// Writes the directory's entries through to the device, so that the names
// the run changed stay after a power cut; a sync that fails is tried once
// more, then ends the run.
void SyncRunDirectory(RunContext& run);

// Takes the lock of the menu directory for the rest of the run: a second run
// (or any process holding a lock on it) meanwhile stops the run with 70
// "Permission denied" before it changes anything.
void LockRunDirectory(RunContext& run);

// ---------------------------------------------------------------- inline

[[noreturn]] void CreateRunFileFailed(RunContext& run, const std::string& name,
                                      std::string_view what, uint16_t error,
                                      const platform::Result& result);

template <typename Created>
void CreateRunFile(RunContext& run, const std::string& name, int channel,
                   const platform::Ownership& ownership, std::string_view what, Created created) {
  uint16_t error = 0;
  int handle = -1;
  platform::Result result = run.channels.CreateNewFile(name, ownership, &handle, &error);
  if (!result.ok()) CreateRunFileFailed(run, name, what, error, result);
  created();
  run.channels.OpenCreatedFile(name, channel, handle);
}

}  // namespace sortrun
