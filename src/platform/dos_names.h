// DOS names and DOS pattern matching as pure functions: what a name says
// (its drive, whether it has a directory part, whether it names an entry of
// the current directory) and whether a name matches a pattern with ? and *.
// Both the POSIX platform and the in-memory platform read names through
// these, so a rule about names has one home. Nothing here touches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos_errors.h"

namespace platform {

// '/' or '\\': a DOS name takes either as the separator of its components.
bool IsSeparator(char c);

// ASCII case: the bytes a-z become A-Z, every other byte stays.
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view text);
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` holds a wildcard (? or *).
bool HasWildcard(std::string_view text);

// The length of the drive that `dosName` starts with: 2 for a letter and a
// colon ("C:", "d:"), else 0.
size_t DriveLength(std::string_view dosName);
// 15 when `dosName` names a drive other than C:, else 0.
DosError DriveError(std::string_view dosName);
// `dosName` without its drive.
std::string_view WithoutDrive(std::string_view dosName);

// True when the DOS name has a directory part (a separator after the drive).
bool HasDirectoryPart(std::string_view dosName);

// The part of a DOS name that names an entry of the current directory, for
// names without a directory part: the name without a "C:" drive (a pointer
// into `dosName`); nullptr for any other name ("." and "..", wildcards,
// another drive, a path, an empty name or one of PATH_MAX bytes or more).
const char* BareName(const char* dosName);

// Whether `name` has the 8.3 form (a name of up to 8 characters, an
// optional extension of up to 3). In a `pattern` a * stands for the rest of
// its field, so the field before it may be longer than it.
bool IsShortName(std::string_view name, bool pattern);
// `name` in the 11 blank-padded upper-case characters of the 8.3 form, a *
// filling the rest of its field with ?.
void ExpandShortName(std::string_view name, char out[11]);
// Glob matching ignoring ASCII case: ? matches one character, * any run.
bool GlobMatches(std::string_view pattern, std::string_view name);

// DOS matching of one name component against a pattern with ? and *,
// ignoring ASCII case. Names of the 8.3 form are matched field by field as
// DOS does (the name and the extension padded apart, * filling the rest of
// its field, ? also matching the padding); longer names are matched as a
// glob, where "*.*" matches every name and "X.*" also matches X.
bool DosPatternMatches(std::string_view pattern, std::string_view name);

// The directory part of the Linux path `path` ("." when it has none, "/" for
// an entry of the root) copied into `out`, a buffer of `outSize` bytes.
void DirectoryOf(const char* path, char* out, size_t outSize);

}  // namespace platform
