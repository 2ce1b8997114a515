// The PC screen and keyboard on a Linux terminal, or on redirected standard
// handles.
//
// When standard input is a terminal it is in raw mode from OpenConsole to
// CloseConsole (no echo, no signal keys, no output post-processing); keys
// that the terminal sends as escape sequences are decoded through terminfo
// and come back as PC keys (a character code, or 0 and a scan code). When
// standard output is a terminal the screen is that terminal, without the
// alternate screen, so it keeps its content at the end; each CR LF written
// reaches it as exactly one CR LF, and it is cleared with terminfo's clear
// sequence for TERM. Redirected handles are read and written byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Start-up: notes whether the standard handles are the console, puts a
// terminal on standard input into raw mode and makes every terminating
// signal, and SIGTSTP, put the terminal back before it ends or stops the
// program. Ignores SIGPIPE: a closed or full standard output fails where it
// is written.
void OpenConsole();

// Puts the terminal settings back as OpenConsole found them. Safe to call
// more than once and from the ending of every path.
void CloseConsole();

// Once the user has confirmed the run: every catchable signal whose default
// action ends or stops the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT, the real-time signals, SIGTSTP, SIGTTIN, SIGTTOU) is held until
// the run is over, so that none stops the run between two file operations.
// A held signal's arrival is noted, and from then on it stays blocked: each
// interrupts the run once at most. A SIGCONT meanwhile withdraws a held
// stop, as it discards a pending one. A signal that the program was started
// with blocked or ignored stays so. The faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT) are not held. SIGXFSZ is ignored from
// then on: a write past the file-size limit fails (EFBIG) and the run takes
// its failure path. (Before the answer no file is written, and a dry run,
// which holds nothing, ends by SIGXFSZ rather than going on with its output
// cut short.)
void HoldSignals();

// The signals held during the run, as TakeHeldSignals found them.
struct HeldSignals {
  // Each signal that came, once, in the order in which it first came.
  std::vector<int> arrived;
  // The first of them whose default action ends the process; 0 for none.
  // The program ends by it, whatever else came.
  int endsBy = 0;
  // The first stop signal among them (SIGTSTP, SIGTTIN, SIGTTOU); 0 for none.
  // The program stops by it only when none ends it.
  int stopsBy = 0;
  // The kernel discards a stop signal in a process group that no job
  // control can continue (an orphaned one, as under setsid or cron): a stop
  // there does not stop the program.
  bool stopIsDiscarded = false;
};

// Once the run is over: which held signals came. A signal that comes from
// now on is held without being noted. After ReleaseHeldSignals, and where
// nothing was held, none came.
HeldSignals TakeHeldSignals();

// The name of a signal as people know it: "SIGTERM", "SIGRTMIN+3".
std::string SignalName(int signal);

// After TakeHeldSignals: `held.endsBy` is let through with its default
// action, so that it ends the process here as it would have when it came;
// the call does not return. Without one, `held.stopsBy` stops the process
// here (the terminal put back meanwhile, unless stopIsDiscarded), and the
// call returns when it is continued. With neither, it does nothing. The
// other signals stay held.
void LetHeldSignalsThrough(const HeldSignals& held);

// Ends the hold, for a program that goes on after the run (the key prompt
// of a fatal report): every held signal has its action of before the hold
// again and is unblocked, and one that came after TakeHeldSignals acts now.
void ReleaseHeldSignals();

// A standard handle counts as the console only when it is a terminal.
bool StandardInputIsConsole();
bool StandardOutputIsConsole();

// Writes bytes to the screen (or to redirected standard output) at once.
// A closed or full standard output never stops the program. Line ends are
// written as CR LF; on a terminal that adds the CR itself (its standard input
// redirected, so not in raw mode), a CR LF within `bytes` goes out as LF.
void WriteScreen(std::string_view bytes);

// The system's own code of the first write of WriteScreen that failed (a
// closed or full standard output), 0 while none has: for a program whose
// output is its whole result. It is errno on POSIX and the Win32 error on
// Windows, as SystemWords (platform.h) words them.
int ScreenWriteError();

// Writes `text` and a line end to standard error at once: LF, or CR LF when
// standard error is a terminal that does not add the CR itself (in raw
// mode, the run's terminal does not). For the lines meant for people and
// logs beside the screen.
void WriteErrorLine(std::string_view text);

// Writes every byte to `fd`, going on after an interrupted write; false with
// errno set when that fails (a closed or full output never ends the program).
bool WriteAll(int fd, std::string_view bytes);

// Blanks the terminal and homes the cursor with terminfo's clear sequence.
// Writes nothing when standard output is redirected, and nothing on a
// terminal that cannot clear or is not known: TERM unset or "dumb", no
// terminfo entry, or an entry without a clear capability.
void ClearScreenDevice();

// Columns of the screen: the terminal's width, else 80.
int ScreenWidth();

struct PcKey {
  uint8_t charCode = 0;  // 0 for an extended key
  uint8_t scanCode = 0;  // meaningful when charCode is 0
};

enum class KeyPoll : uint8_t { kNone, kKey, kEndOfInput };

// The next key press. On a terminal, a poll that finds no complete key
// sleeps until the terminal sends something or a signal arrives (every
// caller is waiting for a key), or, while the start of an escape sequence
// waits for its rest, until the key decoder's wait time is over; it may
// then return kNone. Key presses that a PC keyboard would not report are
// discarded (kNone). With standard input redirected, each poll reads one
// byte (as a character code); kEndOfInput when no byte is left.
KeyPoll PollKeyboard(PcKey* key);

// For the key prompt of the ending: discards keys typed ahead, then waits
// for one key press (none when standard input has no byte left).
void DiscardTypeAhead();
void WaitForKey();

}  // namespace platform
