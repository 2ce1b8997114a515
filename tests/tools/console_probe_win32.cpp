// A test program of the Windows build: opens the console as pagesort does
// and exercises it in the way its first argument names.
//   screen  prints three rows, clears the screen, prints the rows the test
//           checks (code page 437 bytes among them), waits for a key and
//           shows it as hex bytes
//   hold    waits for a key, holds the control events, waits for another
//           key and ends as the program's ending does
//   prompt  holds the control events and waits for a key as the key prompt
//           of a fatal report does, then ends the same way
//   write   writes every byte value, CR LF and the line ends of a report to
//           standard output with a clear among them, and a line to standard
//           error; exits with ScreenWriteError()
//   read    shows every key it polls as hex bytes until the end of input
//   crash   writes through a null pointer
//   parent MODE...
//           runs itself with MODE on its own console, which it first gives
//           a code page and input mode of its own, and reports on standard
//           error the child's exit status and whether both were put back
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace {

using platform::KeyPoll;
using platform::PcKey;

std::string Hex(const PcKey& key) {
  char text[16];
  if (key.charCode != 0 || key.scanCode == 0) {
    std::snprintf(text, sizeof text, " %02X", key.charCode);
  } else {
    std::snprintf(text, sizeof text, " 00 %02X", key.scanCode);
  }
  return text;
}

void Print(std::string_view line) {
  platform::WriteScreen(std::string(line) + "\r\n");
}

PcKey WaitForKey() {
  PcKey key;
  while (platform::PollKeyboard(&key) != KeyPoll::kKey) {
  }
  return key;
}

int Screen() {
  for (int row = 1; row <= 3; ++row) Print("row " + std::to_string(row));
  platform::ClearScreenDevice();
  Print("top");
  // Letters and box lines of code page 437 that other code pages have not
  // there: alpha, pi, the cent sign, a T of a double and a single line.
  Print("\xE0\xE3\x9B\xD1");
  Print("width " + std::to_string(platform::ScreenWidth()));
  Print("ready");
  Print("key" + Hex(WaitForKey()));
  platform::CloseConsole();
  return 0;
}

// Ends as the program's ending does.
int End() {
  const platform::HeldSignals held = platform::TakeHeldSignals();
  if (held.endsBy != 0) {
    platform::WriteErrorLine("console_probe: " + platform::SignalName(held.endsBy) + " held");
  }
  platform::CloseConsole();
  platform::LetHeldSignalsThrough(held);
  Print("done");
  return 0;
}

int Hold() {
  Print("ready");
  WaitForKey();
  platform::HoldSignals();
  Print("held");
  WaitForKey();
  return End();
}

// The key prompt of a fatal report, after the run: a control event held
// meanwhile ends the wait.
int Prompt() {
  platform::HoldSignals();
  Print("prompt");
  platform::WaitForKey();
  return End();
}

int Write() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  platform::WriteScreen(bytes);
  platform::WriteScreen("\r\nline\r\n");
  platform::ClearScreenDevice();
  platform::WriteScreen("after\n\r\n");
  platform::WriteErrorLine("error line");
  return platform::ScreenWriteError();
}

int Read() {
  PcKey key;
  for (;;) {
    KeyPoll result = platform::PollKeyboard(&key);
    if (result == KeyPoll::kEndOfInput) break;
    if (result == KeyPoll::kKey) Print("key" + Hex(key));
  }
  Print("end");
  return 0;
}

BOOL WINAPI IgnoreControlEvent(DWORD) {
  return TRUE;  // the child's to handle
}

void Report(const char* format, unsigned long a, unsigned long b = 0) {
  char line[128];
  int n = std::snprintf(line, sizeof line, format, a, b);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
}

int Parent(int argc, wchar_t** argv) {
  SetConsoleCtrlHandler(IgnoreControlEvent, TRUE);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return 90;
  // A code page and a mode that the child does not set itself: what it puts
  // back must be what it found.
  SetConsoleOutputCP(850);
  SetConsoleMode(input, mode | ENABLE_VIRTUAL_TERMINAL_INPUT);
  DWORD modeBefore = 0;
  GetConsoleMode(input, &modeBefore);
  UINT codePageBefore = GetConsoleOutputCP();

  std::wstring command = L"\"" + std::wstring(argv[0]) + L"\"";
  for (int i = 2; i < argc; ++i) command += L" " + std::wstring(argv[i]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 91;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  DWORD modeAfter = 0;
  GetConsoleMode(input, &modeAfter);
  Report("child exit %08lX\n", status);
  Report("input mode %lX after %lX\n", modeBefore, modeAfter);
  Report("code page %lu after %lu\n", codePageBefore, GetConsoleOutputCP());
  SetConsoleMode(input, mode);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"parent") return argc < 3 ? 2 : Parent(argc, argv);
  if (mode == L"crash") {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  platform::OpenConsole();
  if (mode == L"screen") return Screen();
  if (mode == L"hold") return Hold();
  if (mode == L"prompt") return Prompt();
  if (mode == L"write") return Write();
  if (mode == L"read") return Read();
  return 2;
}
