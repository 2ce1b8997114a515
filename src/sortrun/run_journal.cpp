#include "sortrun/run_journal.h"

#include <string>
#include <vector>

#include "fileutil/fileutil.h"
#include "runtime/fatal_error.h"

namespace sortrun {

namespace {

struct Change {
  bool moved;        // a rename (from -> to); else a file written as `to`
  std::string from;  // the old name of a rename
  std::string to;    // the new name of a rename, or the name written
};

std::vector<Change> gChanges;

void Record(Change change) {
  if (gChanges.empty()) runtime::SetRollback(RollbackRun);
  gChanges.push_back(std::move(change));
}

}  // namespace

void JournalMoved(std::string_view from, std::string_view to) {
  Record({true, std::string(from), std::string(to)});
}

void JournalWrote(std::string_view name) {
  Record({false, std::string(), std::string(name)});
}

void JournalForget(std::string_view name) {
  for (auto it = gChanges.rbegin(); it != gChanges.rend(); ++it) {
    if (!it->moved && it->to == name) {
      gChanges.erase(std::next(it).base());
      return;
    }
  }
}

void JournalMovedBack(std::string_view from, std::string_view to) {
  for (auto it = gChanges.rbegin(); it != gChanges.rend(); ++it) {
    if (it->moved && it->from == to && it->to == from) {
      gChanges.erase(std::next(it).base());
      return;
    }
  }
  Record({true, std::string(from), std::string(to)});
}

void RollbackRun() {
  // Taken out first: the rollback runs once, whatever it meets.
  std::vector<Change> changes;
  changes.swap(gChanges);
  runtime::SetRollback(nullptr);
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->moved) {
      fileutil::FileRename(it->to, it->from);
    } else {
      fileutil::FileDelete(it->to);
    }
  }
}

void JournalClear() {
  gChanges.clear();
  runtime::SetRollback(nullptr);
}

int JournalSize() {
  return static_cast<int>(gChanges.size());
}

}  // namespace sortrun
