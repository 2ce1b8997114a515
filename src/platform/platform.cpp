// What every platform shares: the names of the verbs.
#include "platform/platform.h"

namespace platform {

// The texts are string literals, so the pointer stays valid for the whole run and the caller must
// not free it. The switch has no default, which lets a compiler that checks enum switches report a
// verb added without a name.
const char* VerbName(Verb verb) {
  switch (verb) {
    case Verb::kOpen:
      return "open";
    case Verb::kCreate:
      return "create";
    case Verb::kRead:
      return "read";
    case Verb::kWrite:
      return "write";
    case Verb::kTruncate:
      return "truncate";
    case Verb::kFlush:
      return "flush";
    case Verb::kClose:
      return "close";
    case Verb::kRename:
      return "rename";
    case Verb::kRemove:
      return "remove";
    case Verb::kStatus:
      return "status";
    case Verb::kList:
      return "list";
    case Verb::kLock:
      return "lock";
    case Verb::kSyncDirectory:
      return "syncdirectory";
    case Verb::kCurrentDirectory:
      return "currentdirectory";
    case Verb::kAccess:
      return "access";
  }
  // Reached only by a value outside the enumerators, such as 15 cast to Verb.
  return "?";
}

}  // namespace platform
