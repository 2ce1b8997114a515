// The listing of the current directory that the POSIX platform keeps for
// DOS names without a directory part.
//
// A name that is not on disk in the spelling given is looked up again
// ignoring case. Rather than reading the directory for every such lookup,
// the platform keeps the directory's entries in memory after the first scan
// and keeps them current through inotify: the kernel queues an event inside
// every system call that adds, removes or renames an entry, ours and other
// processes' alike, so each lookup first reads what has changed (one
// non-blocking read) and scans again only when the events cannot be applied
// (a lost event queue, the directory itself moved or removed). Without
// inotify every lookup scans the directory.
#pragma once

namespace platform {

// Forgets the listing and stops watching. Call it after the process's
// current directory has changed: the listing is of the directory that was
// current when it was read. (The program itself never changes directory.)
void DropNameCache();

// Tests: with false, the platform behaves as where inotify is unavailable
// and scans the directory for every lookup; true again watches as usual.
// Either way the listing is dropped.
void SetNameCacheWatching(bool allowed);

}  // namespace platform
