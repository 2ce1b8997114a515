// The numbered file channels and the exact bytes of lines on disk.
//
// A channel is one open file with a 512-byte buffer. Lines are written as
// their bytes followed by CR LF; on reading, a line ends at CR, CR LF, the
// end of the file or the end-of-data mark 1Ah. Every failure ends the run
// through FatalError with its error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/call_site.h"

namespace textio {

inline constexpr int ReadMode = 1;
inline constexpr int WriteMode = 2;

// The longest line or field a read can give; a longer one ends the run with
// 14 "Out of string space".
inline constexpr size_t kMaxTextLength = 32767;

struct FileChannel;

void OpenFile(std::string_view name, int number, int mode,
              runtime::CallSite where = runtime::CallSite::current());
// Opens channel `number` for writing on `handle`, which the platform's
// CreateNew has just answered for `name`: what OpenFile(name, number,
// WriteMode) does with the file once created, without opening it again and
// with nothing to cut (it is new and empty). The caller creates the file so
// that it decides on a refused creation and on the journal of what it made.
// A refusal here closes the handle and ends the run as OpenFile's do.
void OpenCreatedFile(std::string_view name, int number, int handle,
                     runtime::CallSite where = runtime::CallSite::current());
// Creates `name` as a new file (refused when a file of that name exists, in
// any letter case) with the permission `mode` less the umask, and answers
// its handle for OpenCreatedFile; -1 with the error number a refused
// creation gives (CreationErrorNumber) in `*errorNumber`. Nothing is raised:
// the caller decides, and knows whether the file is its own.
int CreateNewFile(std::string_view name, uint32_t mode, uint16_t* errorNumber);
void CloseFile(int number, runtime::CallSite where = runtime::CallSite::current());
void SelectInputChannel(int number, runtime::CallSite where = runtime::CallSite::current());
void SelectOutputChannel(int number, runtime::CallSite where = runtime::CallSite::current());
void ReadLine(std::string& target, runtime::CallSite where = runtime::CallSite::current());
// -1 when no byte is left to read on the channel, 0 otherwise.
int16_t AtEndOfFile(int number, runtime::CallSite where = runtime::CallSite::current());

// Writes what the channel holds and then the file's data through to the
// device (a WriteMode channel), so a later step may rely on it being on disk.
void CommitFile(int number, runtime::CallSite where = runtime::CallSite::current());

// The error numbers of refused requests, decided as the channels decide
// them, for callers that make such requests of the platform themselves: a
// refused creation (67 when there is no room, 75 when access is denied, 53),
// and any other refused request on a file (76 when a directory of the path
// is missing, 70 for a sharing or lock violation, else 75).
uint16_t CreationErrorNumber(platform::DosError error);
uint16_t RefusalErrorNumber(platform::DosError error);

// The ending: closes every channel still open exactly as CloseFile does.
void CloseAllChannels();

// The byte reader shared with the delimited records.
inline constexpr int kEndOfData = -1;
FileChannel* CurrentChannel();                             // nullptr: keyboard and screen
std::string_view ChannelName(const FileChannel& channel);  // as given to OpenFile
void ClearCurrentChannel();
int ReadByte(FileChannel& channel, runtime::CallSite where);  // a byte 0..255 or kEndOfData
void UnreadByte(FileChannel& channel);

// The output side shared with the delimited records: puts bytes into the
// channel's buffer, flushing it when full.
void PutBytes(FileChannel& channel, std::string_view bytes, runtime::CallSite where);

}  // namespace textio
