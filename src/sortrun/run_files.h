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

// The names for a line on standard error: "A", "A and B", "A, B and C",
// each once; `forCommand`: "A B C", as a command takes them.
std::string NameList(const std::vector<std::string>& names, bool forCommand = false);

// FileExists for a name the run relies on: a test that fails (rather than
// answering "no such file") ends the run with 75, since the run cannot know
// what is there.
bool PageFileExists(RunContext& run, std::string_view name);

// The identity of a file as the journal records it.
FileIdentity IdentityOf(const platform::FileStatus& status);

// Whether the file's owner may not write it: the run may not remove it.
inline bool IsReadOnly(const platform::FileStatus& status) {
  return (status.mode & 0200) == 0;
}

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

 private:
  struct Found {
    std::string spelling;
    platform::FileStatus status;
  };
  std::map<std::string, Found, std::less<>> entries_;
};

// The number to report for the failure the last quiet routine recorded: its
// FileError when the catalogue has a text for it, else 75 "Path/File access
// error".
uint16_t ReportableFileError(RunContext& run);

// The owner, group and permission bits a file the run creates gets.
struct FileOwnership {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0600;
};

// Creates `name`, which must not exist, for its owner alone, gives it
// `ownership`, and opens it for writing on `channel`. `created` runs as soon
// as the file exists (the journal's note that the file is the run's),
// before any refusal of the channel. A refused creation ends the run; `what`
// says what the file is for the line on standard error.
template <typename Created>
void CreateRunFile(RunContext& run, const std::string& name, int channel,
                   const FileOwnership& ownership, std::string_view what, Created created);

// Takes the lock of the menu directory for the rest of the run: a second run
// (or any process holding a lock on it) meanwhile stops the run with 70
// "Permission denied" before it changes anything.
void LockRunDirectory(RunContext& run);

// ---------------------------------------------------------------- inline

void CreateRunFileFailed(RunContext& run, const std::string& name, std::string_view what,
                         uint16_t error);
void OpenWithItsOwner(RunContext& run, const std::string& name, int channel, int handle,
                      const FileOwnership& ownership);

template <typename Created>
void CreateRunFile(RunContext& run, const std::string& name, int channel,
                   const FileOwnership& ownership, std::string_view what, Created created) {
  uint16_t error = 0;
  int handle = run.channels.CreateNewFile(name, 0600, &error);
  if (handle < 0) CreateRunFileFailed(run, name, what, error);
  created();
  OpenWithItsOwner(run, name, channel, handle, ownership);
}

}  // namespace sortrun
