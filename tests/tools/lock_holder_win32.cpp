// A test program of the Windows build: takes the lock of the directory DIR
// as a run does, creates DIR\HELD to say so, and waits until it is killed.
//   lock_holder_win32 DIR
#include <windows.h>

#include <string>

#include "platform/win32_platform.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::wstring directory = argv[1];
  platform::Win32Platform dos;
  platform::LockState state;
  const std::string name = platform::Utf8FromWide(directory) + "\\PAGE1.DAT";
  if (!dos.Lock(name.c_str(), &state).ok()) return 1;
  HANDLE held = CreateFileW((directory + L"\\HELD").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(held);
  Sleep(INFINITE);
  return 0;
}
