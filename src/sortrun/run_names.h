// The names of the run's files, built and matched in one place: the four
// names of a page, the journal, and the names under which the run sets
// files aside until it ends.
#pragma once

#include <string>
#include <string_view>

namespace sortrun {

inline constexpr int kFirstPageNumber = 1;
inline constexpr int kLastPageNumber = 40;

// The journal of a run in progress.
inline constexpr std::string_view kJournalName = "PAGESORT.JNL";

// The decimal digits of a page number, with no sign, blank or leading zero:
// IntegerText of the number with its blanks trimmed.
std::string PageNumberText(int number);

// The four names of page `number`: page data file, page password file, page
// backup and password backup.
std::string PageDataName(int number);        // PAGEn.DAT
std::string PagePasswordName(int number);    // PAGEn.PAS
std::string PageBackupName(int number);      // PAGEn.BAK
std::string PasswordBackupName(int number);  // PPASSn.BAK

// The names under which the run keeps a file aside until it ends: an old
// page backup and password backup found beside page `number`, and a page
// password file without page that the rewrite replaces at `number`.
std::string OldBackupName(int number);          // PAGESORT.Bnn
std::string OldPasswordBackupName(int number);  // PAGESORT.Pnn
std::string ReplacedPasswordName(int number);   // PAGESORT.Onn

// The name under which the run keeps a backup of page `number` left from
// before that holds a copy of the user's own (PAGEn.OLD, or PPASSn.OLD for a
// password backup), where neither the menu program nor a run reads it: the
// first of PAGEn.OLD, PAGEn.OL1, ... PAGEn.OL9 for `variant` 0 to 9.
std::string KeptCopyName(int number, bool password, int variant);
inline constexpr int kKeptCopyVariants = 10;
// Whether `name` (upper case) is one of those names.
bool IsKeptCopyName(std::string_view name);

// Whether `name` (as the run spells it: upper case) is one of the run's
// files: a page file or backup of pages 1 to 40 or one of the names above.
// A journal names no other file: one that does is not acted on.
bool IsRunFileName(std::string_view name);

// Whether the directory entry `name`, in whatever letter case it is spelt,
// is the journal, one of the run's files or a copy it keeps; its upper-case
// spelling goes to `upper`.
bool IsRunEntry(std::string_view name, std::string* upper);

}  // namespace sortrun
