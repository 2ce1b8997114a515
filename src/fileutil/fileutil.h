// The quiet file routines: whole-file operations that never show anything
// and never stop the run. A failure leaves its number in FileError (read it
// with FileFailed and FileErrorNumber) and the routine's failure value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fileutil {

// -1 when at least one regular, read-only, hidden, system or archive file
// matches `name` (wildcards ? and * allowed), 0 otherwise.
int16_t FileExists(std::string_view name);

// Removes one file.
void FileDelete(std::string_view name);

// Gives a file a new name; never replaces an existing file (58).
void FileRename(std::string_view oldName, std::string_view newName);

// The number of lines of the named file, or -1. `workBuffer` is the read
// buffer: its length (at least 256) is the size of each read, and after the
// call it holds the bytes of the last block read.
int32_t FileLineCount(std::string_view name, std::string& workBuffer);

// `text` without the blanks and zero bytes at either end, as a view into
// `text`: valid while `text` is.
std::string_view TrimBlanks(std::string_view text);

// -1 when FileError is not 0, else 0.
int16_t FileFailed();
// FileError, the number the last file routine recorded (0: none).
int16_t FileErrorNumber();
// FileError takes the value of `value`.
void SetFileError(int16_t& value);

}  // namespace fileutil
