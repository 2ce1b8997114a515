// What only the Win32 platform has, beyond the contract of every platform:
// share modes against other handles, the lock against other processes (and
// none left behind by a killed one), hard links, device names, names that
// are not ASCII, and the system's words and codes.
#include "platform/win32_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/result_printers.h"
#include "platform/win32_causes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The result keeps its trailing separator, so a file name can be appended directly:
// C:\build\tests\a.exe gives C:\build\tests\. Without any separator, npos + 1 wraps to 0 and the
// result is empty.
std::wstring ModuleDirectory() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1);
}

// Binary mode keeps CR LF as two bytes, so comparisons are exact. A file that cannot be opened
// reads as an empty string.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path a UTF-8 name stands for.
fs::path PathOf(const std::string& name) {
  std::wstring wide;
  EXPECT_TRUE(WideFromUtf8(name, &wide));
  return wide;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  // An existing file is replaced. The stream closes on return, so no handle of the test's own is
  // left to cause a sharing violation later.
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// A fresh current directory under the temporary one, removed afterwards.
class Win32PlatformTest : public ::testing::Test {
 protected:
  // The old directory is saved in the initializer, before the body moves away from it. The process
  // id separates test programs running at once and the counter separates the tests of one process:
  // the second test of process 1234 gets pagesort-win32-1234-2.
  Win32PlatformTest() : previous_(fs::current_path()) {
    static int count = 0;
    dir_ = fs::temp_directory_path() / ("pagesort-win32-" + std::to_string(GetCurrentProcessId()) +
                                        "-" + std::to_string(++count));
    fs::create_directory(dir_);
    fs::current_path(dir_);
  }
  ~Win32PlatformTest() override {
    // The order matters: Windows does not remove a directory that is a process's current one, so
    // the lock goes first, then the current directory is restored, then the tree is removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    dos_.Unlock();
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Another program's handle on a file of the directory.
  HANDLE OpenElsewhere(const char* name, DWORD access, DWORD share) {
    // Sharing is checked both ways: open handles must permit this access, and this share mode must
    // permit theirs. The caller closes the handle, and gets INVALID_HANDLE_VALUE on failure.
    return CreateFileW((dir_ / name).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // Starts `command` (a program and its arguments) in the directory and
  // answers its process handle.
  HANDLE Start(std::wstring command, HANDLE input = nullptr) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES replaces all three standard handles at once, so output and error must
    // be filled in along with the input. Handle inheritance is switched on below for this case
    // only.
    if (input != nullptr) {
      SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = input;
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, which is why the command is taken by value
    // and passed as a mutable buffer.
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, input != nullptr, 0,
                               nullptr, dir_.c_str(), &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  static DWORD WaitForEnd(HANDLE process) {
    // The wait is limited to 30 seconds so that a hung child fails the test instead of blocking
    // it. After a timeout the status read below is STILL_ACTIVE (259), not an exit code. This also
    // closes the handle, so it is called once for each Start.
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    DWORD status = 999;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return status;
  }

  fs::path previous_;
  fs::path dir_;
  Win32Platform dos_;
};

TEST_F(Win32PlatformTest, NoOtherProgramWritesAFileTheRunHoldsOpen) {
  WriteBytes(dir_ / "PAGE1.DAT", "page");
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kWrite}) {
    SCOPED_TRACE(mode == OpenMode::kRead ? "open for reading" : "open for writing");
    int handle = -1;
    ASSERT_TRUE(dos_.Open("PAGE1.DAT", mode, &handle).ok());
    // This open shares everything, so a refusal can only come from the share mode of the handle
    // the platform holds.
    HANDLE writer = OpenElsewhere("PAGE1.DAT", GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    // Saved at once, because later calls may overwrite the thread's last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    // Reading it (the menu program, Explorer) is still allowed.
    HANDLE reader = OpenElsewhere("PAGE1.DAT", GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    EXPECT_TRUE(dos_.Close(handle).ok());
  }

  // A page another program is writing is not read halfway.
  HANDLE writer = OpenElsewhere("PAGE1.DAT", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // A value other than -1 shows that the failing Open itself resets the handle.
  int handle = 7;
  // The writer does share reading, so the refusal arises because the platform's own open does not
  // tolerate a writer.
  Result refused = dos_.Open("PAGE1.DAT", OpenMode::kRead, &handle);
  EXPECT_EQ(refused.cause, Cause::kSharing);
  EXPECT_EQ(refused.code, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(DosAnswerOf(refused).SharingOrLock(kDosVersion));
  // Held without sharing delete, its name cannot go: asked first, the
  // answer is what the rename would meet.
  EXPECT_EQ(dos_.MayChange("PAGE1.DAT").cause, Cause::kSharing);
  EXPECT_EQ(dos_.Rename("PAGE1.DAT", "PAGE1.BAK").cause, Cause::kSharing);
  CloseHandle(writer);
  EXPECT_TRUE(dos_.MayChange("PAGE1.DAT").ok());
}

TEST_F(Win32PlatformTest, AFileWithAnotherHardLinkIsReadButNeverWritten) {
  WriteBytes(dir_ / "PAGE1.DAT", "page");
  if (!CreateHardLinkW((dir_ / "OTHER.DAT").c_str(), (dir_ / "PAGE1.DAT").c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here: " << GetLastError();
  }
  FileStatus status;
  ASSERT_TRUE(dos_.Status("PAGE1.DAT", &status).ok());
  // PAGE1.DAT and OTHER.DAT are two names of one file, so writing through either would change
  // both.
  EXPECT_EQ(status.links, 2u);
  int handle = -1;
  EXPECT_EQ(dos_.Open("PAGE1.DAT", OpenMode::kWrite, &handle).cause, Cause::kAccessDenied);
  // The lower-case name also checks that names are matched without regard to case.
  ASSERT_TRUE(dos_.Open("page1.dat", OpenMode::kRead, &handle).ok());
  EXPECT_TRUE(dos_.Close(handle).ok());
  EXPECT_EQ(ReadBytes(dir_ / "OTHER.DAT"), "page");
}

TEST_F(Win32PlatformTest, DeviceNamesAreNoFiles) {
  for (const char* name : {"NUL", "CON", "nul", "COM1", "NUL.DAT"}) {
    SCOPED_TRACE(name);
    int handle = 7;
    Result opened = dos_.Open(name, OpenMode::kRead, &handle);
    EXPECT_NE(opened.cause, Cause::kNone);
    EXPECT_EQ(handle, -1);
    Result created = dos_.Create(name, {}, &handle);
    EXPECT_NE(created.cause, Cause::kNone);
    EXPECT_EQ(handle, -1);
  }
  // The listing comes after all the Create calls, so an empty one proves that none of them left a
  // file behind.
  std::vector<std::string> names;
  EXPECT_TRUE(dos_.List("", &names).ok());
  EXPECT_TRUE(names.empty());
}

TEST_F(Win32PlatformTest, NamesAreUtf8) {
  const std::string menu = "Men\xC3\xBC \xE2\x82\xAC";  // "Menü €"
  fs::create_directory(dir_ / PathOf(menu));
  const std::string page = menu + "\\PAGE1.DAT";
  int handle = -1;
  ASSERT_TRUE(dos_.Create(page.c_str(), {}, &handle).ok());
  uint32_t written = 0;
  EXPECT_TRUE(dos_.Write(handle, "page", 4, &written).ok());
  EXPECT_TRUE(dos_.Close(handle).ok());
  // Read back through the wide path, which shows that the platform created the intended name and
  // not one made of the raw UTF-8 bytes.
  EXPECT_EQ(ReadBytes(dir_ / PathOf(menu) / "PAGE1.DAT"), "page");
  std::vector<std::string> names;
  ASSERT_TRUE(dos_.List("", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{menu});

  fs::current_path(dir_ / PathOf(menu));
  std::string current;
  ASSERT_TRUE(dos_.CurrentDirectory(0, &current).ok());
  EXPECT_EQ(current, Utf8FromWide((dir_ / PathOf(menu)).wstring()));
  // Bytes that are not UTF-8 name no file.
  FileStatus status;
  // The byte FFh never occurs in UTF-8, so the name cannot be converted.
  EXPECT_EQ(dos_.Status("PAGE\xFF.DAT", &status).cause, Cause::kPathNotFound);
}

TEST_F(Win32PlatformTest, LockOfAKilledRunIsNotLeftBehind) {
  HANDLE child =
      Start(L"\"" + ModuleDirectory() + L"lock_holder_win32.exe\" \"" + dir_.wstring() + L"\"");
  // The helper creates HELD only after it has its lock, so the file's presence means the lock is
  // taken. The wait is at most 3000 times 10 ms, or 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(dir_ / "HELD"); ++i) Sleep(10);
  ASSERT_TRUE(fs::exists(dir_ / "HELD"));

  // Starts as the opposite of the expected answer, so that kNoLocks below must have been set by
  // the refused Lock.
  LockState state = LockState::kHeld;
  Result refused = dos_.Lock("PAGE1.DAT", &state);
  EXPECT_EQ(refused.cause, Cause::kLocked);
  EXPECT_EQ(state, LockState::kNoLocks);
  // Killed as a crash ends it: the system lets the lock go.
  TerminateProcess(child, 9);
  // TerminateProcess returns before the process is gone, so its end must be awaited before the
  // lock is tried again. The 9 is the exit status given to it above.
  EXPECT_EQ(WaitForEnd(child), 9u);
  EXPECT_TRUE(dos_.Lock("PAGE1.DAT", &state).ok());
  EXPECT_EQ(state, LockState::kHeld);
}

TEST_F(Win32PlatformTest, ASecondRunStopsWhileTheLockIsHeldElsewhere) {
  const std::string page = "\"Only\"\r\n";
  WriteBytes(dir_ / "PAGE1.DAT", page);
  WriteBytes(dir_ / "PAGE2.DAT", page);
  LockState state;
  ASSERT_TRUE(dos_.Lock("PAGE1.DAT", &state).ok());
  // The product is expected one directory above this test. The three adjacent literals join into
  // one wide string at compile time.
  const std::wstring pagesort = L"\"" + ModuleDirectory() + L"..\\" PAGESORT_EXE L"\" -yq";
  EXPECT_EQ(WaitForEnd(Start(pagesort)), 70u);
  // The unchanged page and the missing backup show that the refused run stopped before touching
  // any page.
  EXPECT_EQ(ReadBytes(dir_ / "PAGE1.DAT"), page);
  EXPECT_FALSE(fs::exists(dir_ / "PAGE1.BAK"));
  dos_.Unlock();
  // Free again: the run goes ahead (and completes both short pages).
  EXPECT_EQ(WaitForEnd(Start(pagesort)), 0u);
  EXPECT_NE(ReadBytes(dir_ / "PAGE1.DAT"), page);
}

TEST(Win32Causes, DosErrorsAreTheWin32CodesOfTheSameNumber) {
  // Below 18 the codes that a request meets are DOS's own numbers.
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES,
                     ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                     ERROR_INVALID_DRIVE, ERROR_NOT_SAME_DEVICE}) {
    SCOPED_TRACE(code);
    // Each code passes through both mappings, Win32 code to cause and result to DOS answer:
    // ERROR_ACCESS_DENIED is 5 and must come out as 5.
    const Result failed = Result::Failed(Verb::kOpen, CauseOfWin32Error(code), code);
    EXPECT_EQ(DosAnswerOf(failed).error, code);
  }
  // A row is either an ordinary error, with device false and deviceCode 0, or a device condition,
  // with kNoError and a device code. Several Win32 codes may share an answer: ERROR_CRC is 17h,
  // yet it must give the extended code 1Fh of a general failure.
  struct Row {
    DWORD code;
    DosError error;
    uint16_t extended;
    bool device;
    uint8_t deviceCode;
  };
  const Row rows[] = {
      {ERROR_SHARING_VIOLATION, kAccessDenied, kExtendedSharingViolation, false, 0},
      {ERROR_LOCK_VIOLATION, kAccessDenied, kExtendedLockViolation, false, 0},
      {ERROR_FILE_EXISTS, kAccessDenied, kExtendedFileExists, false, 0},
      {ERROR_ALREADY_EXISTS, kAccessDenied, kExtendedFileExists, false, 0},
      {ERROR_WRITE_PROTECT, kNoError, 0x13, true, kDeviceWriteProtected},
      {ERROR_BAD_UNIT, kNoError, 0x14, true, kDeviceUnknownUnit},
      {ERROR_NOT_READY, kNoError, 0x15, true, kDeviceNotReady},
      {ERROR_NOT_DOS_DISK, kNoError, 0x1A, true, kDeviceUnknownMedium},
      {ERROR_CRC, kNoError, 0x1F, true, kDeviceGeneralFailure},
      {ERROR_GEN_FAILURE, kNoError, 0x1F, true, kDeviceGeneralFailure},
      {ERROR_IO_DEVICE, kNoError, 0x1F, true, kDeviceGeneralFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const DosAnswer answer =
        DosAnswerOf(Result::Failed(Verb::kOpen, CauseOfWin32Error(row.code), row.code));
    EXPECT_EQ(answer.error, row.error);
    EXPECT_EQ(answer.extended, row.extended);
    EXPECT_EQ(answer.device, row.device);
    EXPECT_EQ(answer.deviceCode, row.deviceCode);
  }
  // A full disk: a write stores what fits, a new file finds no room.
  for (DWORD code : {ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL}) {
    EXPECT_EQ(CauseOfWin32Error(code), Cause::kNoRoom);
  }
}

TEST(Win32SystemWords, OneLineWithoutItsFullStop) {
  // Zero means no error and must give no words, although Windows has a success message for it.
  EXPECT_EQ(SystemWords(0), "");
  for (int code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    SCOPED_TRACE(code);
    // Windows ends these messages with a full stop and CR LF; both must be gone so the words fit
    // inside a line of the program's own.
    const std::string words = SystemWords(code);
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
    EXPECT_NE(words.back(), '.') << words;
  }
  // A code without a system message falls back to its decimal value: 7FFFFF01h is 2147483647 - 254
  // = 2147483393.
  EXPECT_EQ(SystemWords(0x7FFFFF01), "Windows error 2147483393");
}

}  // namespace
}  // namespace platform
