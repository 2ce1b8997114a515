// Redirected standard handles of the Windows build: the console probe runs
// with its standard output on a file, a pipe or NUL and its standard input
// from one, and what it writes and reads arrives byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The probe is built beside this test.
std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"console_probe_win32.exe";
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t directory[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  return std::wstring(directory) + L"pagesort_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         name;
}

HANDLE Inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

HANDLE OpenFile(const std::wstring& path, bool write) {
  HANDLE file = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  return file;
}

std::string ReadAll(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = OpenFile(path, false);
  std::string bytes = ReadAll(file);
  CloseHandle(file);
  return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = OpenFile(path, true);
  DWORD n = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(file);
}

// Starts the probe in `mode` with the given standard handles (each made
// inheritable) and returns its process handle.
HANDLE Start(const wchar_t* mode, HANDLE input, HANDLE output, HANDLE error) {
  std::wstring command = L"\"" + ProbePath() + L"\" " + mode;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(input);
  startup.hStdOutput = Inheritable(output);
  startup.hStdError = Inheritable(error);
  PROCESS_INFORMATION process = {};
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD Wait(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return status;
}

HANDLE Nul(bool write) {
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string AllBytesAndReport() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  return bytes + "\r\nline\r\nafter\n\r\n";  // nothing for the clear between
}

class Redirected : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::wstring& path : paths_) DeleteFileW(path.c_str());
  }
  std::wstring Path(const wchar_t* name) {
    paths_.push_back(TempPath(name));
    return paths_.back();
  }
  std::vector<std::wstring> paths_;
};

TEST_F(Redirected, OutputToAFileIsByteForByte) {
  std::wstring out = Path(L"out"), err = Path(L"err");
  HANDLE output = OpenFile(out, true), error = OpenFile(err, true), input = Nul(false);
  DWORD status = Wait(Start(L"write", input, output, error));
  CloseHandle(output);
  CloseHandle(error);
  CloseHandle(input);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(ReadFileBytes(out), AllBytesAndReport());
  EXPECT_EQ(ReadFileBytes(err), "error line\r\n");
}

TEST_F(Redirected, OutputToAPipeIsByteForByte) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  HANDLE input = Nul(false);
  HANDLE process = Start(L"write", input, writeEnd, writeEnd);
  CloseHandle(writeEnd);
  std::string bytes = ReadAll(readEnd);
  CloseHandle(readEnd);
  CloseHandle(input);
  EXPECT_EQ(Wait(process), 0u);
  EXPECT_EQ(bytes, AllBytesAndReport() + "error line\r\n");
}

TEST_F(Redirected, OutputToNulAndToAClosedPipe) {
  HANDLE input = Nul(false), output = Nul(true);
  EXPECT_EQ(Wait(Start(L"write", input, output, output)), 0u);
  CloseHandle(output);

  // Nobody reads: every write fails, the program goes on to its end and
  // knows why its output is lost.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  CloseHandle(readEnd);
  HANDLE error = Nul(true);
  HANDLE process = Start(L"write", input, writeEnd, error);
  CloseHandle(writeEnd);
  CloseHandle(error);
  CloseHandle(input);
  // The system's own code, which the program's message words.
  const DWORD status = Wait(process);
  EXPECT_TRUE(status == ERROR_NO_DATA || status == ERROR_BROKEN_PIPE) << status;
}

// What the read mode shows for `bytes` on standard input: each byte as one
// key, then the end.
std::string KeysOf(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    char line[16];
    snprintf(line, sizeof line, "key %02X\r\n", byte);
    shown += line;
  }
  return shown + "end\r\n";
}

TEST_F(Redirected, EachPollReadsOneByteOfInput) {
  // The first byte is the answer; a zero byte, the end-of-file byte 1Ah and
  // bytes above 7Fh are bytes like the others, and CR LF is two keys.
  const std::string bytes("c\r\n\0\x1a\xff\x80x", 8);

  std::wstring in = Path(L"in");
  WriteFileBytes(in, bytes);
  HANDLE input = OpenFile(in, false);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  HANDLE process = Start(L"read", input, writeEnd, writeEnd);
  CloseHandle(writeEnd);
  CloseHandle(input);
  EXPECT_EQ(ReadAll(readEnd), KeysOf(bytes)) << "from a file";
  CloseHandle(readEnd);
  EXPECT_EQ(Wait(process), 0u);

  // From a pipe that the writer closes.
  HANDLE inRead = nullptr, inWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &attributes, 0));
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  process = Start(L"read", inRead, writeEnd, writeEnd);
  CloseHandle(inRead);
  CloseHandle(writeEnd);
  DWORD n = 0;
  WriteFile(inWrite, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(inWrite);
  EXPECT_EQ(ReadAll(readEnd), KeysOf(bytes)) << "from a pipe";
  CloseHandle(readEnd);
  EXPECT_EQ(Wait(process), 0u);
}

TEST_F(Redirected, NoInputIsTheEnd) {
  HANDLE input = Nul(false);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  HANDLE process = Start(L"read", input, writeEnd, writeEnd);
  CloseHandle(writeEnd);
  CloseHandle(input);
  EXPECT_EQ(ReadAll(readEnd), "end\r\n");
  CloseHandle(readEnd);
  EXPECT_EQ(Wait(process), 0u);
}

}  // namespace
