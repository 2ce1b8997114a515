// FileLineCount: the number of CR-ended lines of a file, read block by block
// into the caller's buffer.
#include <cstring>

#include "fileutil/call_frame.h"
#include "fileutil/fileutil.h"
#include "platform/dos_errors.h"

namespace fileutil {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr size_t kMinimumWorkBuffer = 256;

// Counts the CR bytes of a block: one byte search over the block, resumed
// after each CR found.
uint16_t CountCarriageReturns(const char* block, size_t length, uint16_t count) {
  const char* end = block + length;
  const char* at = block;
  while (at < end) {
    const void* found = std::memchr(at, kCr, static_cast<size_t>(end - at));
    if (found == nullptr) break;
    ++count;  // wraps to 0 past 65,535, as the 16-bit counter does
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

}  // namespace

int32_t FileRoutines::FileLineCount(std::string_view name, std::string& workBuffer) {
  FileCallFrame frame(*this);
  platform::Platform& dos = dos_;
  int handle = -1;
  if (!frame.OpenForReading(name, &handle)) return -1;

  // From here on the file is open: every way out closes it. What the close
  // itself answers counts only when it is a device condition.
  auto closeFile = [&] {
    platform::Result closed = dos.Close(handle);
    if (closed.ok() || !platform::DosAnswerOf(closed).device) return true;
    return frame.Succeeded(closed);
  };

  if (workBuffer.size() < kMinimumWorkBuffer) {
    frame.RecordReason(kReasonShortWorkBuffer);
    closeFile();
    return -1;
  }

  const uint32_t blockSize =
      workBuffer.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(workBuffer.size());
  char* block = workBuffer.data();
  uint16_t count = 0;
  bool readAny = false;
  bool sawNonLf = false;  // a byte other than LF has been read
  char lastNonLf = 0;     // the last such byte so far
  for (;;) {
    uint32_t got = 0;
    if (!frame.Succeeded(dos.Read(handle, block, blockSize, &got))) {
      dos.Close(handle);
      return -1;
    }
    if (got == 0) break;
    readAny = true;
    count = CountCarriageReturns(block, got, count);
    // The last byte that is not LF, looking back over LF bytes that end
    // the block; a block of nothing but LF keeps the earlier block's byte.
    for (uint32_t i = got; i > 0; --i) {
      if (block[i - 1] != kLf) {
        sawNonLf = true;
        lastNonLf = block[i - 1];
        break;
      }
    }
  }
  // A file of nothing but LF bytes holds no line.
  if (readAny && sawNonLf && lastNonLf != kCr) ++count;

  if (!closeFile()) return -1;
  return static_cast<int32_t>(count);
}

}  // namespace fileutil
