// The PC screen and keyboard on a Windows console, or on redirected
// standard handles.
//
// When standard output is a console, its output code page is 437 from
// OpenConsole to CloseConsole, so that the bytes the program writes show as
// they did on a PC; bytes go to the console as they are (no C run-time text
// mode), and a CR LF is the console's own line end. When standard input is
// a console it gives key events without echo, line editing or Ctrl-C
// processing, and PollKeyboard turns them into PC keys (pc_keys_win32.h).
// Redirected handles (a file, a pipe, NUL) are read and written byte for
// byte, and ClearScreenDevice writes nothing to them.
//
// Console control events (Ctrl-C, Ctrl-Break, the console's close, log-off,
// shut-down) take the place of signals. The number that HeldSignals gives
// for one is its CTRL_*_EVENT code plus one, so that 0 stays "none". There
// are no stop signals.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console_device.h"
#include "platform/pc_keys_win32.h"

namespace platform {

namespace {

// The key mapping has its own copy of these values, to build everywhere.
static_assert(win32key::kRightAltPressed == RIGHT_ALT_PRESSED);
static_assert(win32key::kLeftAltPressed == LEFT_ALT_PRESSED);
static_assert(win32key::kRightCtrlPressed == RIGHT_CTRL_PRESSED);
static_assert(win32key::kLeftCtrlPressed == LEFT_CTRL_PRESSED);
static_assert(win32key::kShiftPressed == SHIFT_PRESSED);
static_assert(win32key::kBack == VK_BACK && win32key::kTab == VK_TAB &&
              win32key::kReturn == VK_RETURN && win32key::kMenu == VK_MENU &&
              win32key::kEscape == VK_ESCAPE && win32key::kSpace == VK_SPACE);
static_assert(win32key::kPrior == VK_PRIOR && win32key::kNext == VK_NEXT &&
              win32key::kEnd == VK_END && win32key::kHome == VK_HOME &&
              win32key::kLeft == VK_LEFT && win32key::kUp == VK_UP &&
              win32key::kRight == VK_RIGHT && win32key::kDown == VK_DOWN &&
              win32key::kSnapshot == VK_SNAPSHOT && win32key::kInsert == VK_INSERT &&
              win32key::kDelete == VK_DELETE);
static_assert(win32key::kF1 == VK_F1 && win32key::kF12 == VK_F12 &&
              win32key::kOemPlus == VK_OEM_PLUS && win32key::kOemMinus == VK_OEM_MINUS);

// How a program ends by a console control event: Windows' own handler ends
// the process with STATUS_CONTROL_C_EXIT for every event, and that is the
// status that cmd (%ERRORLEVEL% -1073741510), PowerShell and a parent's
// GetExitCodeProcess know as "ended by Ctrl-C". A held event ends the
// program with it too, as a held signal ends it on Linux with the status the
// signal gives there; 128+2 would be a made-up status that no Windows shell
// reads as an interruption.
constexpr UINT kEndedByControlEvent = STATUS_CONTROL_C_EXIT;

// The code page whose bytes the program's text is in.
constexpr UINT kPcCodePage = 437;

// How long a poll of the console waits for a key at most.
constexpr DWORD kPollWaitMs = 100;

// The console is process-wide state, not an object that an owner passes
// down: the control handler, which Windows runs on a thread of its own,
// reaches the saved console settings through no argument, and the standard
// handles and their console are the process's own, one per process.
HANDLE gInput = INVALID_HANDLE_VALUE;
HANDLE gOutput = INVALID_HANDLE_VALUE;
bool gInputIsConsole = false;
bool gOutputIsConsole = false;
bool gOpened = false;

// Guards what the control handler shares with the program: the console
// settings to put back, whether events are held and which came. The handler
// takes it before it ends the program, so that HoldSignals either comes
// first or never returns, and the settings are never half put back.
SRWLOCK gLock = SRWLOCK_INIT;
bool gInputModeSet = false;  // gSavedInputMode is to be put back
DWORD gSavedInputMode = 0;
bool gCodePageSet = false;  // gSavedCodePage is to be put back
UINT gSavedCodePage = 0;
bool gHolding = false;

// The control events held since HoldSignals (each its code plus one), each
// once, in the order in which they first came; whether TakeHeldSignals has
// taken them, and how many there were then. With gLock held, but for
// reading gHeldCount.
constexpr int kEventKinds = 5;
int gHeldEvents[kEventKinds] = {};
std::atomic<int> gHeldCount{0};
bool gTaken = false;
int gTakenCount = 0;
// Set when an event is held, so that a wait for a key wakes up for it
// (once: the wait resets it).
HANDLE gHeldEventArrived = nullptr;

// A key pressed with a repeat count above one comes back once per poll.
PcKey gRepeatedKey;
unsigned gRepeatsLeft = 0;

// With gLock held.
void PutConsoleBack() {
  if (gInputModeSet) SetConsoleMode(gInput, gSavedInputMode);
  gInputModeSet = false;
  if (gCodePageSet) SetConsoleOutputCP(gSavedCodePage);
  gCodePageSet = false;
}

bool EndsSession(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Windows calls this on a thread of its own for each control event. Before
// the run is confirmed an event puts the console back and ends the program
// at once, as the event would have by itself. From HoldSignals on it is
// noted and the program goes on: the ending lets it through when the run is
// over.
BOOL WINAPI OnControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !EndsSession(event)) return FALSE;
  AcquireSRWLockExclusive(&gLock);
  if (!gHolding) {
    PutConsoleBack();
    // Not ExitProcess: the program's own thread may be anywhere, holding
    // the C run-time's locks that exit handlers would wait for.
    TerminateProcess(GetCurrentProcess(), kEndedByControlEvent);
  }
  const int number = static_cast<int>(event) + 1;
  const int count = gHeldCount.load();
  if (std::find(gHeldEvents, gHeldEvents + count, number) == gHeldEvents + count &&
      count < kEventKinds) {
    gHeldEvents[count] = number;
    gHeldCount.store(count + 1);
  }
  ReleaseSRWLockExclusive(&gLock);
  SetEvent(gHeldEventArrived);
  if (EndsSession(event)) {
    // For these Windows ends the process as soon as the handler returns,
    // and a few seconds after the event whatever it does (about 5 s for a
    // closed console window; log-off and shut-down as the system's timeout
    // says). Waiting here gives the run that time to end by itself.
    Sleep(INFINITE);
  }
  return TRUE;
}

HANDLE HandleOf(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:  // the pipe is being closed
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// The Win32 error of the last write that failed, for ScreenWriteError.
DWORD gWriteError = 0;

bool WriteHandle(HANDLE handle, std::string_view bytes) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    errno = EBADF;
    gWriteError = ERROR_INVALID_HANDLE;
    return false;
  }
  while (!bytes.empty()) {
    // Older consoles refuse a single write of more than about 64 KiB.
    DWORD chunk = static_cast<DWORD>(bytes.size() < 32768 ? bytes.size() : 32768);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      gWriteError = GetLastError();
      errno = ErrnoOf(gWriteError);
      return false;  // closed, full or unusable
    }
    if (written == 0) {
      errno = EIO;
      gWriteError = ERROR_WRITE_FAULT;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads the console's input events until one is a key a PC would report;
// kNone when they run out first.
KeyPoll ReadConsoleKeys(PcKey* key) {
  for (;;) {
    DWORD waiting = 0;
    // A console that cannot be read any more (gone with its window) sends
    // no key again.
    if (!GetNumberOfConsoleInputEvents(gInput, &waiting)) return KeyPoll::kEndOfInput;
    if (waiting == 0) return KeyPoll::kNone;
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(gInput, &record, 1, &read)) return KeyPoll::kEndOfInput;
    if (read == 0 || record.EventType != KEY_EVENT) continue;  // mouse, focus, size, menu
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    ConsoleKeyEvent event{k.bKeyDown != FALSE, k.wVirtualKeyCode,
                          static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState};
    if (!PcKeyFromConsoleKey(event, key)) continue;
    if (k.bKeyDown && k.wRepeatCount > 1) {
      gRepeatedKey = *key;
      gRepeatsLeft = k.wRepeatCount - 1u;
    }
    return KeyPoll::kKey;
  }
}

KeyPoll PollConsole(PcKey* key) {
  if (gRepeatsLeft > 0) {
    --gRepeatsLeft;
    *key = gRepeatedKey;
    return KeyPoll::kKey;
  }
  KeyPoll result = ReadConsoleKeys(key);
  if (result != KeyPoll::kNone) return result;
  // Every caller polls in a loop until a key comes, so a poll that finds
  // none sleeps until the console has input, an event is held, or a short
  // while has passed.
  HANDLE handles[2] = {gInput, gHeldEventArrived};
  WaitForMultipleObjects(gHeldEventArrived != nullptr ? 2 : 1, handles, FALSE, kPollWaitMs);
  return ReadConsoleKeys(key);
}

KeyPoll PollRedirected(PcKey* key) {
  unsigned char byte = 0;
  DWORD read = 0;
  if (ReadFile(gInput, &byte, 1, &read, nullptr) && read == 1) {
    *key = PcKey{byte, 0};
    return KeyPoll::kKey;
  }
  return KeyPoll::kEndOfInput;  // no byte left (or a closed pipe), or unreadable
}

}  // namespace

void OpenConsole() {
  if (gOpened) return;
  gOpened = true;
  gInput = GetStdHandle(STD_INPUT_HANDLE);
  gOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  gInputIsConsole = GetConsoleMode(gInput, &inputMode) != FALSE;
  gOutputIsConsole = GetConsoleMode(gOutput, &outputMode) != FALSE;

  // The handler first, so that no event can end the program with the
  // console changed; installed whatever the handles are, since a code page
  // may need putting back and events are held all the same. (A program
  // started with Ctrl-C ignored keeps it ignored: Windows calls no handler
  // for it then.)
  gHeldEventArrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
  // Every ending closes the console; this covers an exit that does not.
  std::atexit(CloseConsole);

  AcquireSRWLockExclusive(&gLock);
  if (gInputIsConsole) {
    // Key events come one by one, unechoed; Ctrl-C is a key like the others
    // (Ctrl-Break still raises its event), and keys never arrive as
    // terminal sequences. The rest of the mode stays as it was.
    DWORD raw =
        inputMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                        ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (SetConsoleMode(gInput, raw)) {
      gSavedInputMode = inputMode;
      gInputModeSet = true;
    }
  }
  if (gOutputIsConsole) {
    UINT codePage = GetConsoleOutputCP();
    if (codePage != kPcCodePage && SetConsoleOutputCP(kPcCodePage)) {
      gSavedCodePage = codePage;
      gCodePageSet = true;
    }
  }
  ReleaseSRWLockExclusive(&gLock);
}

void CloseConsole() {
  AcquireSRWLockExclusive(&gLock);
  PutConsoleBack();
  ReleaseSRWLockExclusive(&gLock);
}

void HoldSignals() {
  AcquireSRWLockExclusive(&gLock);
  gHolding = true;
  ReleaseSRWLockExclusive(&gLock);
}

HeldSignals TakeHeldSignals() {
  HeldSignals held;
  AcquireSRWLockExclusive(&gLock);
  if (gHolding && !gTaken) {
    // From now on an event is still held, but not taken.
    gTaken = true;
    gTakenCount = gHeldCount.load();
    held.arrived.assign(gHeldEvents, gHeldEvents + gTakenCount);
  }
  ReleaseSRWLockExclusive(&gLock);
  if (!held.arrived.empty()) held.endsBy = held.arrived.front();
  return held;
}

std::string SignalName(int signal) {
  switch (signal - 1) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "console event " + std::to_string(signal - 1);
  }
}

void LetHeldSignalsThrough(const HeldSignals& held) {
  if (held.endsBy != 0) ExitProcess(kEndedByControlEvent);
}

void ReleaseHeldSignals() {
  AcquireSRWLockExclusive(&gLock);
  gHolding = false;
  // An event that came after TakeHeldSignals ends the program now, as one
  // that comes from now on does.
  if (gHeldCount.load() > (gTaken ? gTakenCount : 0)) {
    PutConsoleBack();
    TerminateProcess(GetCurrentProcess(), kEndedByControlEvent);
  }
  ReleaseSRWLockExclusive(&gLock);
}

bool StandardInputIsConsole() {
  return gInputIsConsole;
}

bool StandardOutputIsConsole() {
  return gOutputIsConsole;
}

namespace {

// The Win32 error of the first write to standard output that failed; 0
// while none has.
int gScreenError = 0;

}  // namespace

int ScreenWriteError() {
  return gScreenError;
}

void WriteScreen(std::string_view bytes) {
  if (!WriteAll(1, bytes) && gScreenError == 0) gScreenError = static_cast<int>(gWriteError);
}

bool WriteAll(int fd, std::string_view bytes) {
  return WriteHandle(HandleOf(fd), bytes);
}

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteAll(2, line);
}

void ClearScreenDevice() {
  if (!gOutputIsConsole) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(gOutput, &info)) return;
  // The rows of the visible window, as a terminal's clear blanks its screen:
  // what is above them stays in the buffer to scroll back to, and the window
  // does not jump to the top of a long buffer. Whole rows, in the colours
  // of the text now, and the cursor at column 1 of the window's first row.
  const SHORT top = info.srWindow.Top;
  const DWORD cells =
      static_cast<DWORD>(info.srWindow.Bottom - top + 1) * static_cast<DWORD>(info.dwSize.X);
  const COORD start = {0, top};
  DWORD done = 0;
  FillConsoleOutputCharacterA(gOutput, ' ', cells, start, &done);
  FillConsoleOutputAttribute(gOutput, info.wAttributes, cells, start, &done);
  SetConsoleCursorPosition(gOutput, start);
}

int ScreenWidth() {
  // The buffer's width, not the window's: that is where the console wraps
  // a row.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (gOutputIsConsole && GetConsoleScreenBufferInfo(gOutput, &info) && info.dwSize.X > 0) {
    return info.dwSize.X;
  }
  return 80;
}

KeyPoll PollKeyboard(PcKey* key) {
  return gInputIsConsole ? PollConsole(key) : PollRedirected(key);
}

void DiscardTypeAhead() {
  if (!gInputIsConsole) return;
  FlushConsoleInputBuffer(gInput);
  gRepeatsLeft = 0;
}

void WaitForKey() {
  PcKey key;
  for (;;) {
    // An event held meanwhile (Ctrl-Break, the window closing) ends the
    // wait: the run is over, and the ending lets it through.
    if (gHeldCount.load() != 0) return;
    if (PollKeyboard(&key) != KeyPoll::kNone) return;
  }
}

}  // namespace platform
