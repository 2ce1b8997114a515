// The same expectations for every Platform: the POSIX platform on a real
// temporary directory, the fault injector in front of it with no faults, and
// the in-memory platform. The in-memory platform is only worth its crash
// model if it answers every request exactly as the real one does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_injector.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/memory_disk.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kFileMask = 0x27;

// One directory behind a platform, set up and looked at from outside the
// platform under test.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual Platform& dos() = 0;
  virtual void AddFile(const std::string& name, const std::string& bytes, uint32_t mode = 0644) = 0;
  virtual void AddDirectory(const std::string& name) = 0;
  // Every entry, in name order (directory order differs between them).
  virtual DirectoryImage Contents() = 0;
  // Another run takes (true) or lets go (false) the directory's lock.
  virtual void LockElsewhere(bool held) = 0;
  // Whether the platform under test holds the directory's lock now.
  virtual bool HoldsLock() = 0;
};

DirectoryImage SortedByName(DirectoryImage image) {
  std::sort(image.begin(), image.end(),
            [](const FileImage& a, const FileImage& b) { return a.name < b.name; });
  return image;
}

// The current directory is a fresh temporary one; the umask is the one the
// in-memory platform assumes.
class PosixSubject : public Subject {
 public:
  explicit PosixSubject(bool injected) : previousMask_(umask(022)) {
    if (injected) injector_ = std::make_unique<FaultInjector>(posix_);
  }
  ~PosixSubject() override {
    dos().UnlockDirectory();
    LockElsewhere(false);
    umask(previousMask_);
  }

  Platform& dos() override { return injector_ ? static_cast<Platform&>(*injector_) : posix_; }
  void AddFile(const std::string& name, const std::string& bytes, uint32_t mode) override {
    dir_.Write(name, bytes);
    fs::permissions(dir_ / name, static_cast<fs::perms>(mode));
  }
  void AddDirectory(const std::string& name) override { fs::create_directory(dir_ / name); }
  DirectoryImage Contents() override {
    DirectoryImage image;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      FileImage file;
      file.name = entry.path().filename().string();
      file.directory = entry.is_directory();
      if (!file.directory) file.bytes = testsupport::ReadFileBytes(entry.path());
      file.mode = static_cast<uint32_t>(entry.status().permissions());
      image.push_back(file);
    }
    return SortedByName(image);
  }
  void LockElsewhere(bool held) override {
    if (held && otherFd_ < 0) {
      otherFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(otherFd_, 0);
      ASSERT_EQ(flock(otherFd_, LOCK_EX | LOCK_NB), 0);
    } else if (!held && otherFd_ >= 0) {
      close(otherFd_);
      otherFd_ = -1;
    }
  }
  bool HoldsLock() override {
    int probe = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    return held;
  }

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory cwd_{dir_.path()};
  mode_t previousMask_;
  PosixPlatform posix_;
  std::unique_ptr<FaultInjector> injector_;
  int otherFd_ = -1;
};

class MemorySubject : public Subject {
 public:
  Platform& dos() override { return memory_; }
  void AddFile(const std::string& name, const std::string& bytes, uint32_t mode) override {
    DirectoryImage image = memory_.Image();
    image.push_back(FileImage{name, bytes, mode, false});
    memory_.Load(image);
  }
  void AddDirectory(const std::string& name) override { memory_.AddDirectory(name); }
  DirectoryImage Contents() override { return SortedByName(memory_.Image()); }
  void LockElsewhere(bool held) override { memory_.SetLockedElsewhere(held); }
  bool HoldsLock() override { return memory_.HoldsLock(); }

 private:
  MemoryPlatform memory_;
};

struct Implementation {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};

class PlatformContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
  std::unique_ptr<Subject> subject = GetParam().make();
  Platform& dos = subject->dos();

  std::string ReadAll(const char* name) {
    int handle = -1;
    EXPECT_EQ(dos.Open(name, Access::kRead, &handle), kNoError) << name;
    std::string bytes;
    char buffer[3];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got) == kNoError && got > 0) {
      bytes.append(buffer, got);
    }
    EXPECT_EQ(dos.Close(handle), kNoError);
    return bytes;
  }
  void WriteAll(int handle, std::string_view bytes) {
    uint32_t written = 0;
    EXPECT_EQ(dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written),
              kNoError);
    EXPECT_EQ(written, bytes.size());
  }
  std::vector<std::string> SortedNames(const char* directory, DosError expected = kNoError) {
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(dos.ListNames(directory, &names), expected) << directory;
    std::sort(names.begin(), names.end());
    return names;
  }
};

FileImage File(std::string name, std::string bytes, uint32_t mode = 0644) {
  return FileImage{std::move(name), std::move(bytes), mode, false};
}
FileImage Dir(std::string name) {
  return FileImage{std::move(name), "", 0755, true};
}

// One request and what it must answer.
struct Row {
  const char* what;
  std::function<DosError(Platform&)> call;
  DosError expected;
  uint16_t extended = 0;  // 0: the same as `expected`
};

void ExpectRows(Platform& dos, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(dos), row.expected);
    EXPECT_EQ(dos.GetExtendedError().code, row.extended != 0 ? row.extended : row.expected);
  }
}

DosError OpenAndClose(Platform& dos, const char* name, Access access) {
  int handle = -1;
  DosError error = dos.Open(name, access, &handle);
  if (error == kNoError) {
    uint16_t extended = dos.GetExtendedError().code;
    dos.Close(handle);
    EXPECT_EQ(extended, 0);
  } else {
    EXPECT_EQ(handle, -1);
  }
  return error;
}

DosError CreateAndClose(Platform& dos, const char* name) {
  int handle = -1;
  DosError error = dos.Create(name, &handle);
  if (error == kNoError) dos.Close(handle);
  return error;
}

DosError CreateNewAndClose(Platform& dos, const char* name, uint32_t mode = 0644) {
  int handle = -1;
  DosError error = dos.CreateNew(name, mode, &handle);
  if (error == kNoError) dos.Close(handle);
  return error;
}

TEST_P(PlatformContractTest, ExistingNamesAreFoundWhateverTheirCase) {
  subject->AddFile("page1.dat", "abc");
  for (const char* name : {"page1.dat", "PAGE1.DAT", "Page1.Dat", "C:PAGE1.DAT", "c:page1.dat"}) {
    EXPECT_EQ(ReadAll(name), "abc");
  }
  subject->AddFile("PAGE2.DAT", "upper");
  subject->AddFile("page2.dat", "lower");
  EXPECT_EQ(ReadAll("PAGE2.DAT"), "upper");  // the exact spelling first
  EXPECT_EQ(ReadAll("page2.dat"), "lower");

  // A new file gets the spelling given; an existing one keeps its own.
  int handle = -1;
  ASSERT_EQ(dos.Create("Page7.Dat", &handle), kNoError);
  WriteAll(handle, "new");
  EXPECT_EQ(dos.Close(handle), kNoError);
  ASSERT_EQ(dos.Create("PAGE1.DAT", &handle), kNoError);
  WriteAll(handle, "emptied");
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_EQ(subject->Contents(),
            (DirectoryImage{File("PAGE2.DAT", "upper"), File("Page7.Dat", "new"),
                            File("page1.dat", "emptied"), File("page2.dat", "lower")}));
}

TEST_P(PlatformContractTest, FindFirstMatchesNamesWildcardsAndTheMask) {
  EXPECT_EQ(dos.FindFirst("*.*", kFileMask), kFileNotFound);  // an empty directory
  subject->AddFile("page1.dat", "1");
  subject->AddFile("PAGE2.DAT", "2");
  subject->AddFile("Notes.Txt", "n");
  subject->AddFile("README", "r");
  subject->AddFile(".hidden", "h");
  subject->AddFile("a-long-name.backup", "l");
  subject->AddDirectory("sub");
  struct Case {
    const char* pattern;
    uint8_t mask;
    DosError expected;
  } cases[] = {
      {"PAGE1.DAT", kFileMask, kNoError},
      {"page2.dat", kFileMask, kNoError},
      {"PAGE?.DAT", kFileMask, kNoError},
      {"PAGE??.DAT", kFileMask, kNoError},
      {"PAGE3.DAT", kFileMask, kFileNotFound},
      {"PAGE?.BAK", kFileMask, kFileNotFound},
      {"P*.DAT", kFileMask, kNoError},
      {"*.TXT", kFileMask, kNoError},
      {"*.*", kFileMask, kNoError},
      {"README.*", kFileMask, kNoError},
      {"*.BACKUP", kFileMask, kNoError},
      {"A-LONG-?AME.BACKUP", kFileMask, kNoError},
      {"X*", kFileMask, kFileNotFound},
      {".HIDDEN", kFileMask, kNoError},
      {"SUB", kFileMask, kFileNotFound},
      {"S?B", kFileMask, kFileNotFound},
      {"SUB", kFileMask | kAttrDirectory, kNoError},
      {"S?B", kFileMask | kAttrDirectory, kNoError},
      {"README", kAttrDirectory, kNoError},  // a file fits any mask
      {".", kFileMask, kFileNotFound},
      {".", kAttrDirectory, kNoError},
      {"NODIR\\X.DAT", kFileMask, kPathNotFound},
      {"NODIR\\*.DAT", kFileMask, kPathNotFound},
      {"PAGE1.DAT\\X", kFileMask, kPathNotFound},
      {"C:PAGE1.DAT", kFileMask, kNoError},
      {"D:PAGE1.DAT", kFileMask, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dos.FindFirst(c.pattern, c.mask), c.expected);
    EXPECT_EQ(dos.GetExtendedError().code, c.expected);
  }
}

TEST_P(PlatformContractTest, ReadOnlyFilesAndDirectoriesAreRefused) {
  subject->AddFile("RO.DAT", "keep", 0444);
  subject->AddDirectory("SUB");
  ExpectRows(
      dos,
      {
          {"open ro for writing",
           [](Platform& d) { return OpenAndClose(d, "ro.dat", Access::kWrite); }, kAccessDenied},
          {"create over ro", [](Platform& d) { return CreateAndClose(d, "RO.DAT"); },
           kAccessDenied},
          {"createnew over ro", [](Platform& d) { return CreateNewAndClose(d, "Ro.Dat"); },
           kAccessDenied, kExtendedFileExists},
          {"delete ro", [](Platform& d) { return d.Delete("RO.DAT"); }, kAccessDenied},
          {"open ro for reading",
           [](Platform& d) { return OpenAndClose(d, "RO.DAT", Access::kRead); }, kNoError},
          {"open dir for reading",
           [](Platform& d) { return OpenAndClose(d, "sub", Access::kRead); }, kAccessDenied},
          {"open dir for writing",
           [](Platform& d) { return OpenAndClose(d, "SUB", Access::kWrite); }, kAccessDenied},
          {"create over dir", [](Platform& d) { return CreateAndClose(d, "SUB"); }, kAccessDenied},
          {"createnew over dir", [](Platform& d) { return CreateNewAndClose(d, "SUB"); },
           kAccessDenied, kExtendedFileExists},
          {"delete dir", [](Platform& d) { return d.Delete("SUB"); }, kAccessDenied},
          {"open itself", [](Platform& d) { return OpenAndClose(d, ".", Access::kRead); },
           kAccessDenied},
          {"delete itself", [](Platform& d) { return d.Delete("."); }, kAccessDenied},
      });
  struct Attributes {
    const char* name;
    uint8_t expected;
  } attributes[] = {
      {"ro.dat", kAttrArchive | kAttrReadOnly}, {"Sub", kAttrDirectory}, {".", kAttrDirectory}};
  for (const Attributes& a : attributes) {
    uint8_t got = 0xFF;
    EXPECT_EQ(dos.GetAttributes(a.name, &got), kNoError);
    EXPECT_EQ(got, a.expected) << a.name;
  }
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("RO.DAT", "keep", 0444), Dir("SUB")}));
  // A read-only file may still be renamed.
  EXPECT_EQ(dos.Rename("RO.DAT", "KEPT.DAT"), kNoError);
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("KEPT.DAT", "keep", 0444), Dir("SUB")}));
}

TEST_P(PlatformContractTest, MissingNamesAnswer2Or3AndOtherDrives15) {
  subject->AddFile("A.DAT", "a");
  std::vector<std::string> names;
  bool locked = true;
  uint8_t attributes = 0;
  ExpectRows(
      dos,
      {
          {"open", [](Platform& d) { return OpenAndClose(d, "NONE.DAT", Access::kRead); },
           kFileNotFound},
          {"open in no dir",
           [](Platform& d) { return OpenAndClose(d, "NODIR\\NONE.DAT", Access::kRead); },
           kPathNotFound},
          {"open on D:", [](Platform& d) { return OpenAndClose(d, "D:A.DAT", Access::kRead); }, 15},
          {"delete", [](Platform& d) { return d.Delete("NONE.DAT"); }, kFileNotFound},
          {"delete in no dir", [](Platform& d) { return d.Delete("NODIR\\NONE.DAT"); },
           kPathNotFound},
          {"create in no dir", [](Platform& d) { return CreateAndClose(d, "NODIR\\NEW.DAT"); },
           kPathNotFound},
          {"createnew in no dir",
           [](Platform& d) { return CreateNewAndClose(d, "NODIR\\NEW.DAT"); }, kPathNotFound},
          {"attributes", [&](Platform& d) { return d.GetAttributes("NONE.DAT", &attributes); },
           kFileNotFound},
          {"rename missing", [](Platform& d) { return d.Rename("NONE.DAT", "C.DAT"); },
           kFileNotFound},
          {"rename into no dir", [](Platform& d) { return d.Rename("A.DAT", "NODIR\\C.DAT"); },
           kPathNotFound},
          {"rename from D:", [](Platform& d) { return d.Rename("D:A.DAT", "C.DAT"); }, 15},
          {"list no dir", [&](Platform& d) { return d.ListNames("NODIR", &names); }, kPathNotFound},
          {"list a file", [&](Platform& d) { return d.ListNames("A.DAT", &names); }, kPathNotFound},
          {"list D:", [&](Platform& d) { return d.ListNames("D:", &names); }, 15},
          {"commit no dir", [](Platform& d) { return d.CommitDirectory("NODIR\\X"); },
           kPathNotFound},
          {"commit D:", [](Platform& d) { return d.CommitDirectory("D:X"); }, 15},
          {"lock no dir", [&](Platform& d) { return d.LockDirectory("NODIR\\X", &locked); },
           kPathNotFound},
          // A request that succeeds clears the extended error.
          {"commit", [](Platform& d) { return d.CommitDirectory("A.DAT"); }, kNoError},
      });
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(locked);
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("A.DAT", "a")}));
}

TEST_P(PlatformContractTest, ReadWriteAndCutAtThePosition) {
  subject->AddFile("F.DAT", "abcdefgh");
  int writer = -1, reader = -1;
  ASSERT_EQ(dos.Open("F.DAT", Access::kWrite, &writer), kNoError);
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("F.DAT", "abcdefgh")}));  // not shortened
  WriteAll(writer, "XYZ");
  uint32_t count = 99;
  char buffer[16];
  EXPECT_EQ(dos.Read(writer, buffer, sizeof buffer, &count), kInvalidHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dos.Commit(writer), kNoError);
  EXPECT_EQ(dos.Write(writer, "", 0, &count), kNoError);  // cuts after "XYZ"
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dos.Close(writer), kNoError);
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("F.DAT", "XYZ")}));

  // Fewer bytes than asked only at the end, then none.
  ASSERT_EQ(dos.Open("f.dat", Access::kRead, &reader), kNoError);
  EXPECT_EQ(dos.Read(reader, buffer, 2, &count), kNoError);
  EXPECT_EQ(std::string(buffer, count), "XY");
  EXPECT_EQ(dos.Read(reader, buffer, sizeof buffer, &count), kNoError);
  EXPECT_EQ(std::string(buffer, count), "Z");
  EXPECT_EQ(dos.Read(reader, buffer, sizeof buffer, &count), kNoError);
  EXPECT_EQ(count, 0u);
  // Writing through a handle opened for reading: write(2) answers EBADF,
  // ftruncate(2) EINVAL.
  EXPECT_EQ(dos.Write(reader, "q", 1, &count), kInvalidHandle);
  EXPECT_EQ(dos.Write(reader, "", 0, &count), kAccessDenied);
  EXPECT_EQ(dos.Commit(reader), kNoError);
  EXPECT_EQ(dos.Close(reader), kNoError);

  // A closed handle, or one never given, is no handle.
  for (int handle : {reader, 9999}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(dos.Read(handle, buffer, sizeof buffer, &count), kInvalidHandle);
    EXPECT_EQ(dos.Write(handle, "q", 1, &count), kInvalidHandle);
    EXPECT_EQ(dos.Commit(handle), kInvalidHandle);
    EXPECT_EQ(dos.Close(handle), kInvalidHandle);
    EXPECT_EQ(dos.GetExtendedError().code, kInvalidHandle);
  }
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("F.DAT", "XYZ")}));
}

TEST_P(PlatformContractTest, OpenFilesKeepTheirDataWhenRenamedOrDeleted) {
  subject->AddFile("A.DAT", "a");
  subject->AddFile("B.DAT", "b");
  int a = -1, b = -1;
  ASSERT_EQ(dos.Open("A.DAT", Access::kWrite, &a), kNoError);
  ASSERT_EQ(dos.Open("B.DAT", Access::kRead, &b), kNoError);
  EXPECT_EQ(dos.Rename("A.DAT", "MOVED.DAT"), kNoError);
  EXPECT_EQ(dos.Delete("B.DAT"), kNoError);
  WriteAll(a, "written after the rename");
  char buffer[8];
  uint32_t got = 0;
  EXPECT_EQ(dos.Read(b, buffer, sizeof buffer, &got), kNoError);
  EXPECT_EQ(std::string(buffer, got), "b");
  EXPECT_EQ(dos.Close(a), kNoError);
  EXPECT_EQ(dos.Close(b), kNoError);
  EXPECT_EQ(subject->Contents(), (DirectoryImage{File("MOVED.DAT", "written after the rename")}));
}

TEST_P(PlatformContractTest, RenameNeverReplacesAndReplaceDoes) {
  subject->AddFile("A.DAT", "a");
  subject->AddFile("b.dat", "b");
  subject->AddDirectory("SUB");
  for (const char* target : {"b.dat", "B.DAT", "A.DAT", "a.dat", "sub", "."}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(dos.Rename("A.DAT", target), kAccessDenied);
    EXPECT_EQ(dos.GetExtendedError().code, kAccessDenied);
  }
  EXPECT_EQ(dos.Rename("a.dat", "C.DAT"), kNoError);
  EXPECT_EQ(subject->Contents(),
            (DirectoryImage{File("C.DAT", "a"), Dir("SUB"), File("b.dat", "b")}));
}

TEST_P(PlatformContractTest, CreateNewRefusesAnExistingNameAndTakesTheModeLessUmask) {
  subject->AddFile("taken.pas", "x");
  EXPECT_EQ(CreateNewAndClose(dos, "TAKEN.PAS", 0600), kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError().code, kExtendedFileExists);
  int handle = -1;
  ASSERT_EQ(dos.CreateNew("Fresh.Pas", 0600, &handle), kNoError);
  WriteAll(handle, "secret");
  EXPECT_EQ(dos.Close(handle), kNoError);
  EXPECT_EQ(CreateNewAndClose(dos, "WIDE.PAS", 0666), kNoError);
  EXPECT_EQ(CreateAndClose(dos, "PLAIN.DAT"), kNoError);
  EXPECT_EQ(subject->Contents(),
            (DirectoryImage{File("Fresh.Pas", "secret", 0600), File("PLAIN.DAT", ""),
                            File("WIDE.PAS", "", 0644), File("taken.pas", "x")}));
}

TEST_P(PlatformContractTest, ListNamesListsEveryEntryOnce) {
  EXPECT_EQ(SortedNames(""), std::vector<std::string>{});
  subject->AddFile("page1.dat", "1");
  subject->AddFile("PAGE2.DAT", "2");
  subject->AddFile(".hidden", "h");
  subject->AddDirectory("sub");
  const std::vector<std::string> all = {".hidden", "PAGE2.DAT", "page1.dat", "sub"};
  for (const char* directory : {"", ".", "C:", "C:."}) {
    EXPECT_EQ(SortedNames(directory), all) << directory;
  }
  EXPECT_EQ(SortedNames("SUB"), std::vector<std::string>{});  // an empty directory
  EXPECT_EQ(SortedNames("NODIR", kPathNotFound), std::vector<std::string>{});
}

TEST_P(PlatformContractTest, LockDirectoryIsExclusiveAndLetGo) {
  bool locked = false;
  EXPECT_EQ(dos.LockDirectory("PAGE1.DAT", &locked), kNoError);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(subject->HoldsLock());
  // Held already: taking it again changes nothing.
  EXPECT_EQ(dos.LockDirectory(".", &locked), kNoError);
  EXPECT_TRUE(locked);
  dos.UnlockDirectory();
  EXPECT_FALSE(subject->HoldsLock());

  subject->LockElsewhere(true);
  EXPECT_EQ(dos.LockDirectory("PAGE1.DAT", &locked), kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError().code, kExtendedLockViolation);
  EXPECT_FALSE(locked);
  subject->LockElsewhere(false);
  EXPECT_EQ(dos.LockDirectory("", &locked), kNoError);
  EXPECT_TRUE(locked);
  EXPECT_EQ(dos.GetExtendedError().code, 0);
  dos.UnlockDirectory();
  dos.UnlockDirectory();  // nothing held: nothing to do
  EXPECT_FALSE(subject->HoldsLock());
}

TEST_P(PlatformContractTest, SystemAnswers) {
  std::string directory;
  EXPECT_EQ(dos.GetCurrentDirectory(0, &directory), kNoError);
  EXPECT_FALSE(directory.empty());
  EXPECT_EQ(dos.GetCurrentDirectory(1, &directory), 15);
  EXPECT_TRUE(directory.empty());
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.SystemVersion().major, 5);
  EXPECT_EQ(dos.SystemVersion().minor, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformContractTest,
    ::testing::Values(Implementation{"Posix", [] { return std::make_unique<PosixSubject>(false); }},
                      Implementation{"InjectorOverPosix",
                                     [] { return std::make_unique<PosixSubject>(true); }},
                      Implementation{"Memory", [] { return std::make_unique<MemorySubject>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& tested) { return tested.param.name; });

}  // namespace
}  // namespace platform
