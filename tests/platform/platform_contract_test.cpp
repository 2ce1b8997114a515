// The same expectations for every Platform: on Linux the POSIX platform on a
// real temporary directory and the fault injector in front of it with no
// faults, on Windows the Win32 platform on one, and the in-memory platform on
// both. The in-memory platform is only worth its crash model if it answers
// every request exactly as the real ones do.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iterator>
#include <thread>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "result_printers.h"
#include "support/memory_disk.h"
#include "support/memory_platform.h"
#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

// One directory behind a platform, set up and looked at from outside the
// platform under test.
class Subject {
 public:
  // The fixture holds its subject as a unique_ptr to this base, so deletion goes through here. The
  // derived destructors undo process-wide changes (umask, current directory, locks), and without a
  // virtual destructor they would not run.
  virtual ~Subject() = default;
  // Each override returns a reference to a member or to an object it owns, so the reference is
  // good exactly as long as the subject. The fixture calls this once and keeps the result.
  virtual Platform& dos() = 0;
  // The default mode stands on this declaration alone. The overrides have none, so a call without
  // a mode has to go through a Subject, as the tests do. Where files have no modes, just the
  // owner's write bit (0200) matters: 0444 gives a read-only file, 0640 a writable one.
  virtual void AddFile(const std::string& name, const std::string& bytes, uint32_t mode = 0644) = 0;
  virtual void AddDirectory(const std::string& name) = 0;
  // A symbolic link `name` to `target`; false where the platform has none.
  virtual bool AddSymbolicLink(const std::string& name, const std::string& target) = 0;
  // Every entry, in name order (directory order differs between them).
  virtual DirectoryImage Contents() = 0;
  // Another run takes (true) or lets go (false) the directory's lock.
  virtual void LockElsewhere(bool held) = 0;
  // Whether the platform under test holds the directory's lock now.
  virtual bool HoldsLock() = 0;
  // Whether the platform may give a new file to another user.
  virtual bool MayGiveAway() = 0;
  // The current directory as CurrentDirectory must show it.
  virtual std::string DosDirectory() = 0;
  // Whether files have POSIX permission bits; without them a file's mode
  // is 0666, or 0444 when it is read-only.
  virtual bool HasModes() { return true; }
  // Whether one directory can hold two names that differ only in case.
  virtual bool CaseDistinctNames() { return true; }
};

// Names compare byte by byte, so capitals come before small letters and a leading dot before both:
// ".hidden", "PAGE2.DAT", "page1.dat", "sub". The images the tests expect must be written in that
// order, because DirectoryImage comparison goes entry by entry.
DirectoryImage SortedByName(DirectoryImage image) {
  std::sort(image.begin(), image.end(),
            [](const FileImage& a, const FileImage& b) { return a.name < b.name; });
  return image;
}

#ifndef _WIN32
// The current directory is a fresh temporary one; the umask is the one the
// in-memory platform assumes.
class PosixSubject : public Subject {
 public:
  // Members are built in the order they are declared, so the directory exists and is current
  // before the umask changes. With 022 a request for 0666 gives 0644, which the rows on created
  // files count on.
  explicit PosixSubject(bool injected) : previousMask_(umask(022)) {
    // The injector works on posix_, which is declared before it and therefore is built earlier and
    // destroyed later. Keep that order when adding members.
    if (injected) injector_ = std::make_unique<FaultInjector>(posix_);
  }
  // Locks go first, while the platform and the directory still exist. The umask belongs to the
  // whole process, so the old one must come back or later tests would run with 022.
  ~PosixSubject() override {
    dos().Unlock();
    LockElsewhere(false);
    umask(previousMask_);
  }

  // The two branches have unrelated class types; casting one to Platform& gives the conditional a
  // common type and keeps the result a reference to the member, not a copy.
  Platform& dos() override { return injector_ ? static_cast<Platform&>(*injector_) : posix_; }
  void AddFile(const std::string& name, const std::string& bytes, uint32_t mode) override {
    dir_.Write(name, bytes);
    // The mode is set after the bytes are written, since a 0444 file could not be opened for
    // writing by an ordinary user. Setting it explicitly also bypasses the umask, so the file gets
    // exactly the bits asked for.
    fs::permissions(dir_ / name, static_cast<fs::perms>(mode));
  }
  void AddDirectory(const std::string& name) override { fs::create_directory(dir_ / name); }
  bool AddSymbolicLink(const std::string& name, const std::string& target) override {
    // The target is stored as given, so a bare name is looked up in the link's own directory. A
    // failure throws, so true is returned just when the link was made.
    fs::create_symlink(target, dir_ / name);
    return true;
  }
  DirectoryImage Contents() override {
    DirectoryImage image;
    // Both is_directory and status follow symbolic links, so a link would show up here as its
    // target. The link test therefore looks at the directory after the link has been removed.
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
  // flock ties a lock to one opening of the directory, not to the process, so a second open here
  // competes with the platform under test as another run would. otherFd_ remembers whether that
  // lock is held, which makes repeated calls with the same value harmless.
  void LockElsewhere(bool held) override {
    if (held && otherFd_ < 0) {
      otherFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(otherFd_, 0);
      ASSERT_EQ(flock(otherFd_, LOCK_EX | LOCK_NB), 0);
    } else if (!held && otherFd_ >= 0) {
      // Closing the descriptor is what lets the lock go: it is the sole reference to that opening.
      close(otherFd_);
      otherFd_ = -1;
    }
  }
  bool HoldsLock() override {
    int probe = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The probe is a new opening, so its request is refused while another one holds the lock, and
    // LOCK_NB makes it fail at once instead of waiting. It cannot tell whose lock it met, so the
    // answer means the platform's own lock just while LockElsewhere has let go.
    bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
    // If the probe did get the lock, closing it gives the lock back, so asking leaves nothing
    // held.
    close(probe);
    return held;
  }
  // Giving a file to an arbitrary user takes root's rights; for anyone else the create test uses
  // the current user as owner.
  bool MayGiveAway() override { return geteuid() == 0; }
  std::string DosDirectory() override {
    // For a current directory of /tmp/x this gives C:\tmp\x: the drive goes in front and each
    // slash is turned round.
    std::string path = "C:" + fs::current_path().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

 private:
  // dir_ has to stand before cwd_, whose initializer uses its path. Destruction runs the other
  // way, so cwd_ goes while the directory's object still exists.
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDirectory cwd_{dir_.path()};
  mode_t previousMask_;
  PosixPlatform posix_;
  std::unique_ptr<FaultInjector> injector_;
  int otherFd_ = -1;
};
#endif  // !_WIN32

#ifdef _WIN32
// Another run's lock, held on a thread of its own: a mutex taken again by
// the thread that holds it would be taken twice, not refused.
class LockHolder {
 public:
  // Locks the directory that holds `name`.
  explicit LockHolder(std::string name) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The constructor must not return before the thread has tried the lock, or held() could be
    // read too early. The thread writes held_ and then sets this event, and the wait below orders
    // that write before any later read.
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, name, taken] {
      // The platform lives on the thread's own stack, so taking the lock, waiting and unlocking
      // happen on one thread. Windows lets a mutex be released just by the thread that owns it.
      Win32Platform other;
      LockState state;
      held_ = other.Lock(name.c_str(), &state).ok();
      SetEvent(taken);
      WaitForSingleObject(release_, INFINITE);
      other.Unlock();
    });
    WaitForSingleObject(taken, INFINITE);
    CloseHandle(taken);
  }
  ~LockHolder() {
    // The order matters: the signal ends the thread's wait, the join makes sure it has unlocked,
    // and the event is closed after nobody can be waiting on it. Destroying a thread that is still
    // joinable would end the program.
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
  }
  bool held() const { return held_; }

 private:
  HANDLE release_;
  bool held_ = false;
  std::thread thread_;
};

// The current directory is a fresh one under the temporary directory (on
// drive C: under Wine, as the DOS names of the rows expect; the prefix has no
// drive D:).
class Win32Subject : public Subject {
 public:
  Win32Subject() : previous_(fs::current_path()) {
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // subjects within one process apart: process 1234 makes pagesort-contract-1234-1, then
    // pagesort-contract-1234-2.
    static int count = 0;
    dir_ =
        fs::temp_directory_path() / ("pagesort-contract-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(++count));
    fs::create_directory(dir_);
    fs::current_path(dir_);
  }
  ~Win32Subject() override {
    win32_.Unlock();
    LockElsewhere(false);
    // Windows will not remove a directory that is some process's current one, so this one is left
    // before it is deleted.
    fs::current_path(previous_);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      // A read-only file can refuse deletion on Windows, and several tests leave one behind, so
      // the attribute is cleared before remove_all.
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_, ignored);
  }

  Platform& dos() override { return win32_; }
  void AddFile(const std::string& name, const std::string& bytes, uint32_t mode) override {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
    // The file is closed before the attribute is set, so the bytes have been handed over by the
    // time the file becomes read-only.
    out.close();
    if ((mode & 0200) == 0) SetFileAttributesW((dir_ / name).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  void AddDirectory(const std::string& name) override { fs::create_directory(dir_ / name); }
  bool AddSymbolicLink(const std::string& name, const std::string& target) override {
    const fs::path link = dir_ / name;
    // Without developer mode or the privilege Windows refuses; Wine answers
    // yes and makes nothing.
    CreateSymbolicLinkW(link.c_str(), fs::path(target).c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // The answer comes from what is now in the directory, not from what the call above returned.
    // GetFileAttributesW describes the link itself, not its target, so a real link shows the
    // reparse point flag.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  DirectoryImage Contents() override {
    DirectoryImage image;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      FileImage file;
      file.name = entry.path().filename().string();
      file.directory = entry.is_directory();
      if (!file.directory) {
        std::ifstream in(entry.path(), std::ios::binary);
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      const DWORD attributes = GetFileAttributesW(entry.path().c_str());
      // Directories count as 0666 whatever their attributes. That agrees with Expected, which
      // turns the 0755 of Dir into 0666 because its 0200 bit is set.
      file.mode = !file.directory && (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
      image.push_back(file);
    }
    return SortedByName(image);
  }
  // Building the holder returns once its thread has tried the lock, and destroying it joins that
  // thread. Either way the change is complete when this returns, so the caller can test the lock
  // straight away.
  void LockElsewhere(bool held) override {
    if (held && !other_) {
      other_ = std::make_unique<LockHolder>((dir_ / "PAGE1.DAT").string());
      ASSERT_TRUE(other_->held());
    } else if (!held) {
      other_.reset();
    }
  }
  bool HoldsLock() override {
    Cause cause = Cause::kNone;
    // The probe runs on another thread because the thread that owns a mutex would be given it
    // again rather than refused. The join comes before `cause` is read and keeps the captured
    // locals alive for the thread. Causes other than kLocked count as not held.
    std::thread([&] {
      Win32Platform probe;
      LockState state;
      cause = probe.Lock((dir_ / "PAGE1.DAT").string().c_str(), &state).cause;
      probe.Unlock();
    }).join();
    return cause == Cause::kLocked;
  }
  bool MayGiveAway() override { return false; }
  std::string DosDirectory() override { return fs::current_path().string(); }
  bool HasModes() override { return false; }
  bool CaseDistinctNames() override { return false; }

 private:
  fs::path previous_;
  fs::path dir_;
  Win32Platform win32_;
  std::unique_ptr<LockHolder> other_;
};
#endif  // _WIN32

// The subject without a real directory: it touches no process-wide state, so it needs no
// destructor of its own. Setup and inspection go through calls on MemoryPlatform that are not part
// of Platform, such as PutFile and Image. It has no symbolic links, so the link test is skipped
// for it.
class MemorySubject : public Subject {
 public:
  Platform& dos() override { return memory_; }
  void AddFile(const std::string& name, const std::string& bytes, uint32_t mode) override {
    memory_.PutFile(name, bytes, mode);
  }
  void AddDirectory(const std::string& name) override { memory_.AddDirectory(name); }
  bool AddSymbolicLink(const std::string&, const std::string&) override { return false; }
  DirectoryImage Contents() override { return SortedByName(memory_.Image()); }
  void LockElsewhere(bool held) override { memory_.SetLockedElsewhere(held); }
  bool HoldsLock() override { return memory_.HoldsLock(); }
  bool MayGiveAway() override { return true; }
  std::string DosDirectory() override { return "C:\\MENU"; }

 private:
  MemoryPlatform memory_;
};

// The parameter of a test is shared by all tests that run with it, so it carries a factory, not a
// subject: each test makes a fresh directory. The name becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct Implementation {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Implementation. Without it a failure would show the parameter as raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

// The default mode is the same as AddFile's, so a file set up without a mode is expected without
// one too. Files made by Create with no Ownership are expected as 0600, which has to be spelled
// out.
FileImage File(std::string name, std::string bytes, uint32_t mode = 0644) {
  return FileImage{std::move(name), std::move(bytes), mode, false};
}
// 0755 is what a new directory gets on POSIX: 0777 less the umask 022.
FileImage Dir(std::string name) {
  return FileImage{std::move(name), "", 0755, true};
}

// Leaves `give` at its default, so the umask still applies: Mode(0666) ends as 0644, while the
// same mode with give set stays 0666.
Ownership Mode(uint32_t mode) {
  return Ownership{.mode = mode};
}

// One request and what its Result must say.
struct Row {
  const char* what;
  std::function<Result(Platform&)> call;
  Verb verb;
  Cause cause;
  const char* file;  // the name the Result is about
};

// Rows run in order on one platform, so each sees what the earlier ones left. The checks do not
// stop at a failure, and the trace names the row that failed.
void ExpectRows(Platform& dos, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result result = row.call(dos);
    EXPECT_EQ(result.verb, row.verb);
    EXPECT_EQ(result.cause, row.cause);
    // The Result carries the name as the caller spelled it, not as the directory stores it: a
    // request for "ro.dat" reports "ro.dat" though the file is RO.DAT.
    EXPECT_EQ(result.file, row.file);
  }
}

// Opens `name`, and closes it again when that succeeded.
Result OpenAndClose(Platform& dos, const char* name, OpenMode mode) {
  // Starts as something other than -1, so the -1 checked after a failure must have been set by
  // Open itself.
  int handle = 7;
  Result result = dos.Open(name, mode, &handle);
  if (result.ok()) {
    EXPECT_TRUE(dos.Close(handle).ok());
  } else {
    EXPECT_EQ(handle, -1);
  }
  return result;
}

// Leaves an empty file behind on success. As in OpenAndClose, a failing Close is reported on its
// own and the caller still gets the Result of the first request.
Result CreateAndClose(Platform& dos, const char* name, Ownership ownership = {}) {
  int handle = 7;
  Result result = dos.Create(name, ownership, &handle);
  if (result.ok()) {
    EXPECT_TRUE(dos.Close(handle).ok());
  } else {
    EXPECT_EQ(handle, -1);
  }
  return result;
}

class PlatformContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
  // `subject` must be declared before `dos`, which is bound to the platform inside it.
  std::unique_ptr<Subject> subject = GetParam().make();
  Platform& dos = subject->dos();

  // The directory as the subject shows it: where files have no modes, each
  // is 0666, or 0444 when it is read-only.
  DirectoryImage Expected(DirectoryImage image) {
    if (subject->HasModes()) return image;
    // The 0200 bit decides: 0644, 0600 and 0755 become 0666, and 0444 stays 0444. This lets one
    // expected image serve platforms with and without modes.
    for (FileImage& file : image) file.mode = (file.mode & 0200) != 0 ? 0666 : 0444;
    return image;
  }

  std::string ReadAll(const char* name) {
    int handle = -1;
    Result opened = dos.Open(name, OpenMode::kRead, &handle);
    EXPECT_TRUE(opened.ok()) << opened;
    // The marker matches no content the tests write, so the caller's comparison fails too, and
    // nothing is read from a handle that was not given.
    if (!opened.ok()) return "(not opened)";
    std::string bytes;
    // Three bytes make longer files take several reads, so the position must advance between them:
    // "upper" comes as "upp", then "er", then a read of 0 bytes that ends the loop.
    char buffer[3];
    uint32_t got = 0;
    while (dos.Read(handle, buffer, sizeof buffer, &got).ok() && got > 0) bytes.append(buffer, got);
    EXPECT_TRUE(dos.Close(handle).ok());
    return bytes;
  }
  void WriteAll(int handle, std::string_view bytes) {
    uint32_t written = 0;
    Result result = dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    EXPECT_TRUE(result.ok()) << result;
    EXPECT_EQ(written, bytes.size());
  }
  FileStatus StatusOf(const char* name) {
    FileStatus status;
    Result result = dos.Status(name, &status);
    EXPECT_TRUE(result.ok()) << result;
    return status;
  }
  FileStatus StatusOf(int handle) {
    FileStatus status;
    Result result = dos.Status(handle, &status);
    EXPECT_TRUE(result.ok()) << result;
    return status;
  }
  std::vector<std::string> SortedNames(const char* directory, Cause expected = Cause::kNone) {
    // The old entry shows whether List replaces the vector's content rather than adding to it. On
    // a failure the callers expect an empty list, so the entry must be gone then as well.
    std::vector<std::string> names = {"stale"};
    Result result = dos.List(directory, &names);
    EXPECT_EQ(result.cause, expected) << directory;
    EXPECT_EQ(result.file, directory);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(PlatformContractTest, ExistingNamesAreFoundWhateverTheirCase) {
  subject->AddFile("page1.dat", "abc");
  for (const char* name : {"page1.dat", "PAGE1.DAT", "Page1.Dat", "C:PAGE1.DAT", "c:page1.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(name), "abc");
    EXPECT_EQ(StatusOf(name).size, 3u);
  }
  // Two spellings of one name, where a directory can hold both.
  DirectoryImage page2;
  // POSIX and in-memory directories can hold both spellings. On Windows the second file would be
  // the first one again, so page2 stays empty there and `with` adds nothing to the expected
  // images.
  if (subject->CaseDistinctNames()) {
    subject->AddFile("PAGE2.DAT", "upper");
    subject->AddFile("page2.dat", "lower");
    EXPECT_EQ(ReadAll("PAGE2.DAT"), "upper");  // the exact spelling first
    EXPECT_EQ(ReadAll("page2.dat"), "lower");
    page2 = {File("PAGE2.DAT", "upper"), File("page2.dat", "lower")};
  }
  auto with = [&page2](DirectoryImage image) {
    image.insert(image.end(), page2.begin(), page2.end());
    return SortedByName(image);
  };

  // A new file gets the spelling given; an existing one, in any case, is
  // no new file.
  int handle = -1;
  ASSERT_TRUE(dos.Create("Page7.Dat", {}, &handle).ok());
  WriteAll(handle, "new");
  EXPECT_TRUE(dos.Close(handle).ok());
  // Creation has to look for the name in any case: the directory holds "page1.dat", and on a
  // case-sensitive file system a plain exclusive create of "PAGE1.DAT" would succeed.
  EXPECT_EQ(CreateAndClose(dos, "PAGE1.DAT").cause, Cause::kExists);
  EXPECT_EQ(subject->Contents(),
            Expected(with({File("Page7.Dat", "new", 0600), File("page1.dat", "abc")})));
  // Renamed and removed by another spelling.
  EXPECT_TRUE(dos.Rename("PAGE7.DAT", "Page8.Dat").ok());
  EXPECT_TRUE(dos.Remove("PAGE1.dat").ok());
  EXPECT_EQ(subject->Contents(), Expected(with({File("Page8.Dat", "new", 0600)})));
}

TEST_P(PlatformContractTest, ReadOnlyFilesAndDirectoriesAreRefused) {
  subject->AddFile("RO.DAT", "keep", 0444);
  subject->AddDirectory("SUB");
  using V = Verb;
  using C = Cause;
  // Several refusals go beyond what POSIX does by itself. unlink(2) looks at the directory's
  // permissions, not the file's, so it would remove a 0444 file, and open(2) lets a directory be
  // opened for reading. The platform has to answer as DOS would.
  ExpectRows(
      dos, {
               {"open ro for writing",
                [](Platform& d) { return OpenAndClose(d, "ro.dat", OpenMode::kWrite); }, V::kOpen,
                C::kAccessDenied, "ro.dat"},
               {"open ro for reading",
                [](Platform& d) { return OpenAndClose(d, "RO.DAT", OpenMode::kRead); }, V::kOpen,
                C::kNone, "RO.DAT"},
               {"create over ro", [](Platform& d) { return CreateAndClose(d, "Ro.Dat"); },
                V::kCreate, C::kExists, "Ro.Dat"},
               {"remove ro", [](Platform& d) { return d.Remove("RO.DAT"); }, V::kRemove,
                C::kAccessDenied, "RO.DAT"},
               {"open dir for reading",
                [](Platform& d) { return OpenAndClose(d, "sub", OpenMode::kRead); }, V::kOpen,
                C::kAccessDenied, "sub"},
               {"open dir for writing",
                [](Platform& d) { return OpenAndClose(d, "SUB", OpenMode::kWrite); }, V::kOpen,
                C::kAccessDenied, "SUB"},
               {"create over dir", [](Platform& d) { return CreateAndClose(d, "SUB"); }, V::kCreate,
                C::kExists, "SUB"},
               {"remove dir", [](Platform& d) { return d.Remove("Sub"); }, V::kRemove,
                C::kAccessDenied, "Sub"},
               {"open itself", [](Platform& d) { return OpenAndClose(d, ".", OpenMode::kRead); },
                V::kOpen, C::kAccessDenied, "."},
               {"create itself", [](Platform& d) { return CreateAndClose(d, "."); }, V::kCreate,
                C::kExists, "."},
               {"remove itself", [](Platform& d) { return d.Remove("."); }, V::kRemove,
                C::kAccessDenied, "."},
               // Asking changes nothing, and answers as the change would.
               {"may change ro", [](Platform& d) { return d.MayChange("ro.dat"); }, V::kAccess,
                C::kAccessDenied, "ro.dat"},
               {"may change dir", [](Platform& d) { return d.MayChange("SUB"); }, V::kAccess,
                C::kNone, "SUB"},
               {"may change itself", [](Platform& d) { return d.MayChange("."); }, V::kAccess,
                C::kNone, "."},
               {"may change missing", [](Platform& d) { return d.MayChange("GONE.DAT"); },
                V::kAccess, C::kNotFound, "GONE.DAT"},
           });
  EXPECT_TRUE(StatusOf("ro.dat").readOnly);
  EXPECT_EQ(StatusOf("ro.dat").type, FileStatus::Type::kRegular);
  EXPECT_FALSE(StatusOf("sub").readOnly);
  for (const char* directory : {"Sub", ".", ""}) {
    EXPECT_EQ(StatusOf(directory).type, FileStatus::Type::kDirectory) << directory;
  }
  // The refused requests must have left no trace: same names, bytes and modes as at the start.
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("RO.DAT", "keep", 0444), Dir("SUB")}));
  // A read-only file may still be renamed.
  EXPECT_TRUE(dos.Rename("RO.DAT", "KEPT.DAT").ok());
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("KEPT.DAT", "keep", 0444), Dir("SUB")}));
}

TEST_P(PlatformContractTest, MissingNamesAreNotFoundOrPathNotFoundAndOtherDrivesInvalid) {
  subject->AddFile("A.DAT", "a");
  // The stale entry here and kHeld below are values a failed call must overwrite; both are checked
  // after the rows.
  std::vector<std::string> names = {"stale"};
  LockState lock = LockState::kHeld;
  FileStatus status;
  using V = Verb;
  using C = Cause;
  // Returns a callable for a row. The inner lambda copies the pointer, which stays good because
  // the names passed are string literals.
  auto open = [](const char* name) {
    return [name](Platform& d) { return OpenAndClose(d, name, OpenMode::kRead); };
  };
  // kNotFound means the directory is there but the entry is not; kPathNotFound means the way to it
  // is missing or leads through a file, as in A.DAT\X. A failed Rename reports the name at fault:
  // the source NONE.DAT, but the target NODIR\C.DAT. SyncDirectory and Lock take a file's name and
  // work on its directory, so that file need not exist.
  ExpectRows(
      dos,
      {
          {"open", open("NONE.DAT"), V::kOpen, C::kNotFound, "NONE.DAT"},
          {"open in no dir", open("NODIR\\NONE.DAT"), V::kOpen, C::kPathNotFound,
           "NODIR\\NONE.DAT"},
          {"open under a file", open("A.DAT\\X"), V::kOpen, C::kPathNotFound, "A.DAT\\X"},
          {"open on D:", open("D:A.DAT"), V::kOpen, C::kInvalidDrive, "D:A.DAT"},
          {"create in no dir", [](Platform& d) { return CreateAndClose(d, "NODIR\\NEW.DAT"); },
           V::kCreate, C::kPathNotFound, "NODIR\\NEW.DAT"},
          {"create on D:", [](Platform& d) { return CreateAndClose(d, "d:NEW.DAT"); }, V::kCreate,
           C::kInvalidDrive, "d:NEW.DAT"},
          {"remove", [](Platform& d) { return d.Remove("NONE.DAT"); }, V::kRemove, C::kNotFound,
           "NONE.DAT"},
          {"remove in no dir", [](Platform& d) { return d.Remove("NODIR\\NONE.DAT"); }, V::kRemove,
           C::kPathNotFound, "NODIR\\NONE.DAT"},
          {"remove on D:", [](Platform& d) { return d.Remove("D:A.DAT"); }, V::kRemove,
           C::kInvalidDrive, "D:A.DAT"},
          {"status", [&](Platform& d) { return d.Status("NONE.DAT", &status); }, V::kStatus,
           C::kNotFound, "NONE.DAT"},
          {"status in no dir", [&](Platform& d) { return d.Status("NODIR\\NONE.DAT", &status); },
           V::kStatus, C::kPathNotFound, "NODIR\\NONE.DAT"},
          {"status on D:", [&](Platform& d) { return d.Status("D:A.DAT", &status); }, V::kStatus,
           C::kInvalidDrive, "D:A.DAT"},
          {"rename missing", [](Platform& d) { return d.Rename("NONE.DAT", "C.DAT"); }, V::kRename,
           C::kNotFound, "NONE.DAT"},
          {"rename into no dir", [](Platform& d) { return d.Rename("A.DAT", "NODIR\\C.DAT"); },
           V::kRename, C::kPathNotFound, "NODIR\\C.DAT"},
          {"rename from D:", [](Platform& d) { return d.Rename("D:A.DAT", "C.DAT"); }, V::kRename,
           C::kInvalidDrive, "D:A.DAT"},
          {"rename to D:", [](Platform& d) { return d.Rename("A.DAT", "D:C.DAT"); }, V::kRename,
           C::kInvalidDrive, "D:C.DAT"},
          {"list no dir", [&](Platform& d) { return d.List("NODIR", &names); }, V::kList,
           C::kPathNotFound, "NODIR"},
          {"list a file", [&](Platform& d) { return d.List("A.DAT", &names); }, V::kList,
           C::kPathNotFound, "A.DAT"},
          {"list D:", [&](Platform& d) { return d.List("D:", &names); }, V::kList, C::kInvalidDrive,
           "D:"},
          {"sync no dir", [](Platform& d) { return d.SyncDirectory("NODIR\\X"); },
           V::kSyncDirectory, C::kPathNotFound, "NODIR\\X"},
          {"sync D:", [](Platform& d) { return d.SyncDirectory("D:X"); }, V::kSyncDirectory,
           C::kInvalidDrive, "D:X"},
          {"lock no dir", [&](Platform& d) { return d.Lock("NODIR\\X", &lock); }, V::kLock,
           C::kPathNotFound, "NODIR\\X"},
          {"lock D:", [&](Platform& d) { return d.Lock("D:X", &lock); }, V::kLock, C::kInvalidDrive,
           "D:X"},
          // The directory of a missing file is there.
          {"sync", [](Platform& d) { return d.SyncDirectory("NONE.DAT"); }, V::kSyncDirectory,
           C::kNone, "NONE.DAT"},
      });
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(lock, LockState::kNoLocks);
  EXPECT_FALSE(subject->HoldsLock());
  EXPECT_EQ(subject->Contents(), Expected(DirectoryImage{File("A.DAT", "a")}));
}

TEST_P(PlatformContractTest, ReadWriteAndTruncateAtThePosition) {
  subject->AddFile("F.DAT", "abcdefgh");
  int writer = -1, reader = -1;
  ASSERT_TRUE(dos.Open("F.DAT", OpenMode::kWrite, &writer).ok());
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("F.DAT", "abcdefgh")}));  // not shortened
  // Writing starts at position 0 and replaces three of the eight bytes, giving "XYZdefgh". The
  // position is then 3, which is where Truncate cuts further down.
  WriteAll(writer, "XYZ");
  WriteAll(writer, "");  // changes nothing
  EXPECT_EQ(subject->Contents(), Expected(DirectoryImage{File("F.DAT", "XYZdefgh")}));
  uint32_t count = 99;
  char buffer[16];
  // A handle opened for writing cannot read. `count` goes from 99 to 0, so a caller that uses it
  // after a failure sees no bytes, and the failed read must not move the position.
  EXPECT_EQ(dos.Read(writer, buffer, sizeof buffer, &count).cause, Cause::kBadHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(dos.Flush(writer).ok());
  EXPECT_TRUE(dos.Truncate(writer).ok());  // cuts after "XYZ"
  EXPECT_EQ(StatusOf(writer).size, 3u);
  EXPECT_TRUE(dos.Close(writer).ok());
  EXPECT_EQ(subject->Contents(), Expected(DirectoryImage{File("F.DAT", "XYZ")}));

  // Fewer bytes than asked only at the end, then none.
  ASSERT_TRUE(dos.Open("f.dat", OpenMode::kRead, &reader).ok());
  // The three bytes "XYZ" come as 2, then 1, then 0. A short read is a success, and a count of 0
  // with a good Result is the sign of the end.
  EXPECT_TRUE(dos.Read(reader, buffer, 2, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "XY");
  EXPECT_TRUE(dos.Read(reader, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "Z");
  EXPECT_TRUE(dos.Read(reader, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 0u);
  // Changing a file through a handle opened for reading: write(2) answers
  // EBADF, ftruncate(2) EINVAL.
  count = 99;
  EXPECT_EQ(dos.Write(reader, "q", 1, &count).cause, Cause::kBadHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dos.Truncate(reader).cause, Cause::kAccessDenied);
  EXPECT_TRUE(dos.Flush(reader).ok());
  EXPECT_TRUE(dos.Close(reader).ok());

  // A closed handle, or one never given, is no handle.
  for (int handle : {reader, 9999}) {
    SCOPED_TRACE(handle);
    FileStatus status;
    // Nothing is opened between the Close above and this loop. A new file could be given the
    // number that was just freed, and `reader` would then be a good handle again.
    EXPECT_EQ(dos.Read(handle, buffer, sizeof buffer, &count).cause, Cause::kBadHandle);
    EXPECT_EQ(dos.Write(handle, "q", 1, &count).cause, Cause::kBadHandle);
    EXPECT_EQ(dos.Truncate(handle).cause, Cause::kBadHandle);
    EXPECT_EQ(dos.Flush(handle).cause, Cause::kBadHandle);
    EXPECT_EQ(dos.Status(handle, &status).cause, Cause::kBadHandle);
    EXPECT_EQ(dos.Close(handle).cause, Cause::kBadHandle);
  }
  EXPECT_EQ(subject->Contents(), Expected(DirectoryImage{File("F.DAT", "XYZ")}));
}

TEST_P(PlatformContractTest, OpenFilesKeepTheirDataWhenRenamedOrRemoved) {
  subject->AddFile("A.DAT", "a");
  subject->AddFile("B.DAT", "b");
  int a = -1, b = -1;
  ASSERT_TRUE(dos.Open("A.DAT", OpenMode::kWrite, &a).ok());
  ASSERT_TRUE(dos.Open("B.DAT", OpenMode::kRead, &b).ok());
  // Both changes happen while the files are open. The writer must follow the file to its new name,
  // and the reader must still get its "b" after the name is gone.
  EXPECT_TRUE(dos.Rename("A.DAT", "MOVED.DAT").ok());
  EXPECT_TRUE(dos.Remove("B.DAT").ok());
  WriteAll(a, "written after the rename");
  char buffer[8];
  uint32_t got = 0;
  EXPECT_TRUE(dos.Read(b, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "b");
  // The handle is the file of its new name.
  const FileStatus byHandle = StatusOf(a);
  const FileStatus byName = StatusOf("MOVED.DAT");
  // Inode and device together identify a file, so equal pairs show that the handle and the new
  // name lead to the same one. Its 24 bytes are the text just written, which covered the old "a".
  EXPECT_EQ(byHandle.inode, byName.inode);
  EXPECT_EQ(byHandle.device, byName.device);
  EXPECT_EQ(byHandle.size, 24u);
  EXPECT_TRUE(dos.Close(a).ok());
  EXPECT_TRUE(dos.Close(b).ok());
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("MOVED.DAT", "written after the rename")}));
}

TEST_P(PlatformContractTest, RenameNeverReplaces) {
  subject->AddFile("A.DAT", "a");
  subject->AddFile("b.dat", "b");
  subject->AddDirectory("SUB");
  // Onto another file, the file itself, a directory, the directory itself:
  // in any case.
  for (const char* target : {"b.dat", "B.DAT", "A.DAT", "a.dat", "sub", "."}) {
    SCOPED_TRACE(target);
    // rename(2) would silently replace b.dat, so the platform has to refuse by itself. Even a
    // change of case alone, "A.DAT" to "a.dat", is refused. As nothing moves, A.DAT remains a
    // valid source for each round.
    Result result = dos.Rename("A.DAT", target);
    EXPECT_EQ(result.verb, Verb::kRename);
    EXPECT_EQ(result.cause, Cause::kExists);
    EXPECT_EQ(result.file, target);
  }
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("A.DAT", "a"), Dir("SUB"), File("b.dat", "b")}));
  Result renamed = dos.Rename("a.dat", "C.DAT");
  EXPECT_TRUE(renamed.ok());
  // A success is about the old name, in the caller's spelling, while the refusals above are about
  // the target.
  EXPECT_EQ(renamed.file, "a.dat");
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("C.DAT", "a"), Dir("SUB"), File("b.dat", "b")}));
}

TEST_P(PlatformContractTest, CreateMakesOnlyNewFilesWithTheModeLessTheUmaskOrTheOneGiven) {
  subject->AddFile("taken.pas", "x");
  int handle = 7;
  Result taken = dos.Create("TAKEN.PAS", Mode(0600), &handle);
  EXPECT_EQ(taken.cause, Cause::kExists);
  EXPECT_EQ(taken.file, "TAKEN.PAS");
  EXPECT_EQ(handle, -1);

  ASSERT_TRUE(dos.Create("Fresh.Pas", Mode(0600), &handle).ok());
  WriteAll(handle, "secret");
  EXPECT_TRUE(dos.Close(handle).ok());
  // The umask takes 022 from 0666 and leaves 0644. The 0600 above loses nothing, and PLAIN.DAT
  // below shows that the default is 0600 too.
  EXPECT_TRUE(CreateAndClose(dos, "WIDE.PAS", Mode(0666)).ok());
  EXPECT_TRUE(CreateAndClose(dos, "PLAIN.DAT").ok());
  const FileStatus fresh = StatusOf("FRESH.PAS");
  EXPECT_EQ(fresh.owner, dos.CurrentUser());

  // Given away: exactly the owner, the group and the mode, whatever the
  // umask. A user who may not give files away gives them to themselves.
  const bool away = subject->MayGiveAway();
  const uint32_t owner = away ? 4321 : dos.CurrentUser();
  // Without the right to give files away, the owner is the current user and the group is that of
  // the directory. With it, the two numbers differ from each other, so a swap of owner and group
  // would show.
  const uint32_t group = away ? 8765 : StatusOf(".").group;
  EXPECT_TRUE(
      CreateAndClose(dos, "GIVEN.PAS", {.give = true, .owner = owner, .group = group, .mode = 0666})
          .ok());
  const FileStatus given = StatusOf("given.pas");
  EXPECT_EQ(given.owner, owner);
  EXPECT_EQ(given.group, group);
  // 0666 comes through whole although the umask is 022, in contrast to WIDE.PAS, which asked for
  // the same mode without `give` and got 0644.
  EXPECT_EQ(given.mode, 0666u);
  EXPECT_EQ(subject->Contents(),
            Expected(DirectoryImage{File("Fresh.Pas", "secret", 0600), File("GIVEN.PAS", "", 0666),
                                    File("PLAIN.DAT", "", 0600), File("WIDE.PAS", "", 0644),
                                    File("taken.pas", "x")}));
}

TEST_P(PlatformContractTest, ListListsEveryEntryOnce) {
  // A fresh directory lists as empty, so the entries "." and ".." that the system reports must
  // have been left out.
  EXPECT_EQ(SortedNames(""), std::vector<std::string>{});
  subject->AddFile("page1.dat", "1");
  subject->AddFile("PAGE2.DAT", "2");
  subject->AddFile(".hidden", "h");
  subject->AddDirectory("sub");
  const std::vector<std::string> all = {".hidden", "PAGE2.DAT", "page1.dat", "sub"};
  // Four spellings of the current directory; a drive with no path after it means the current
  // directory of that drive.
  for (const char* directory : {"", ".", "C:", "C:."}) {
    EXPECT_EQ(SortedNames(directory), all) << directory;
  }
  EXPECT_EQ(SortedNames("SUB"), std::vector<std::string>{});  // an empty directory
  EXPECT_EQ(SortedNames("NODIR", Cause::kPathNotFound), std::vector<std::string>{});
}

TEST_P(PlatformContractTest, LockIsExclusiveTakenAgainChangesNothingAndUnlockLetsGo) {
  LockState state = LockState::kNoLocks;
  EXPECT_TRUE(dos.Lock("PAGE1.DAT", &state).ok());
  EXPECT_EQ(state, LockState::kHeld);
  EXPECT_TRUE(subject->HoldsLock());
  // Held already: taking it again changes nothing.
  EXPECT_TRUE(dos.Lock(".", &state).ok());
  EXPECT_EQ(state, LockState::kHeld);
  EXPECT_TRUE(subject->HoldsLock());
  // One Unlock is enough after two calls to Lock: the holds are not counted.
  dos.Unlock();
  EXPECT_FALSE(subject->HoldsLock());

  subject->LockElsewhere(true);
  Result refused = dos.Lock("PAGE1.DAT", &state);
  EXPECT_EQ(refused.verb, Verb::kLock);
  EXPECT_EQ(refused.cause, Cause::kLocked);
  EXPECT_EQ(refused.file, "PAGE1.DAT");
  // `state` was kHeld from the calls before, so kNoLocks must come from the refused call.
  EXPECT_EQ(state, LockState::kNoLocks);
  subject->LockElsewhere(false);
  EXPECT_TRUE(dos.Lock("", &state).ok());
  EXPECT_EQ(state, LockState::kHeld);
  dos.Unlock();
  dos.Unlock();  // nothing held: nothing to do
  EXPECT_FALSE(subject->HoldsLock());
}

TEST_P(PlatformContractTest, StatusOfANameAndOfAHandle) {
  subject->AddFile("F.DAT", "abc", 0640);
  subject->AddDirectory("SUB");
  const FileStatus file = StatusOf("f.dat");
  EXPECT_EQ(file.type, FileStatus::Type::kRegular);
  EXPECT_EQ(file.size, 3u);
  EXPECT_EQ(file.mode, subject->HasModes() ? 0640u : 0666u);
  EXPECT_EQ(file.links, 1u);
  EXPECT_FALSE(file.readOnly);
  FileStatus followed;
  // The last argument asks for links to be followed. For a plain file that must make no
  // difference, hence the same inode.
  EXPECT_TRUE(dos.Status("F.DAT", &followed, true).ok());
  EXPECT_EQ(followed.inode, file.inode);

  int handle = -1;
  ASSERT_TRUE(dos.Open("F.DAT", OpenMode::kWrite, &handle).ok());
  // Asked again and again before any write, then after one: what the file
  // is at each moment.
  EXPECT_EQ(StatusOf(handle).inode, file.inode);
  EXPECT_EQ(StatusOf(handle).size, 3u);
  WriteAll(handle, "ABCDE");
  const FileStatus open = StatusOf(handle);
  EXPECT_EQ(open.type, FileStatus::Type::kRegular);
  EXPECT_EQ(open.inode, file.inode);
  EXPECT_EQ(open.device, file.device);
  EXPECT_EQ(open.size, 5u);
  // The times may be equal, since a write can fall within the same clock tick as the file's
  // creation.
  EXPECT_GE(open.modified, file.modified);
  EXPECT_EQ(StatusOf("F.DAT").size, 5u);
  EXPECT_TRUE(dos.Close(handle).ok());

  const FileStatus sub = StatusOf("SUB");
  EXPECT_EQ(sub.type, FileStatus::Type::kDirectory);
  EXPECT_NE(sub.inode, file.inode);
  // A missing entry leaves no status behind.
  FileStatus missing = file;
  // `missing` starts as a copy of a good status, so the zeros below can only come from the failed
  // call clearing it.
  EXPECT_EQ(dos.Status("NONE.DAT", &missing).cause, Cause::kNotFound);
  EXPECT_EQ(missing.inode, 0u);
  EXPECT_EQ(missing.size, 0u);
}

TEST_P(PlatformContractTest, ASymbolicLinkIsNeverOpened) {
  subject->AddFile("TARGET.DAT", "target");
  if (!subject->AddSymbolicLink("LINK.DAT", "TARGET.DAT")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  for (const char* name : {"LINK.DAT", "link.dat"}) {
    SCOPED_TRACE(name);
    // The link leads to a readable, writable file, so the refusal is due to the link alone. The
    // two spellings check that looking up a name in another case does not end in following the
    // link.
    EXPECT_EQ(OpenAndClose(dos, name, OpenMode::kRead).cause, Cause::kAccessDenied);
    EXPECT_EQ(OpenAndClose(dos, name, OpenMode::kWrite).cause, Cause::kAccessDenied);
    EXPECT_EQ(CreateAndClose(dos, name).cause, Cause::kExists);
    EXPECT_EQ(StatusOf(name).type, FileStatus::Type::kSymbolicLink);
    FileStatus followed;
    // Following the link gives the target, a regular file with the 6 bytes of "target", while
    // StatusOf above does not follow and sees the link.
    EXPECT_TRUE(dos.Status(name, &followed, true).ok());
    EXPECT_EQ(followed.type, FileStatus::Type::kRegular);
    EXPECT_EQ(followed.size, 6u);
  }
  // Removing the link removes the link.
  EXPECT_TRUE(dos.Remove("LINK.DAT").ok());
  EXPECT_EQ(subject->Contents(), Expected(DirectoryImage{File("TARGET.DAT", "target")}));
}

TEST_P(PlatformContractTest, CurrentDirectoryHasTheDosForm) {
  // A drive of '\0' means the current one. That is C:, so the three values must give the same
  // path.
  for (char drive : {'\0', 'C', 'c'}) {
    std::string path = "stale";
    Result result = dos.CurrentDirectory(drive, &path);
    EXPECT_TRUE(result.ok()) << result;
    EXPECT_EQ(result.verb, Verb::kCurrentDirectory);
    EXPECT_EQ(path, subject->DosDirectory());
    EXPECT_EQ(path.substr(0, 3), "C:\\");
    EXPECT_EQ(path.find('/'), std::string::npos);
  }
  // Drives other than C: do not exist here, in capitals or small letters, and the stale path must
  // be cleared on failure.
  for (char drive : {'D', 'a'}) {
    std::string path = "stale";
    Result result = dos.CurrentDirectory(drive, &path);
    EXPECT_EQ(result.verb, Verb::kCurrentDirectory);
    EXPECT_EQ(result.cause, Cause::kInvalidDrive);
    EXPECT_TRUE(path.empty());
  }
}

// Each test runs once per entry. The last argument turns the entry's name into the end of the
// test's name, as in Platforms/PlatformContractTest.RenameNeverReplaces/Memory, which can be used
// to filter a run down to one platform.
INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformContractTest,
    ::testing::Values(
#ifdef _WIN32
        Implementation{"Win32", [] { return std::make_unique<Win32Subject>(); }},
#else
        Implementation{"Posix", [] { return std::make_unique<PosixSubject>(false); }},
        Implementation{"InjectorOverPosix", [] { return std::make_unique<PosixSubject>(true); }},
#endif
        Implementation{"Memory", [] { return std::make_unique<MemorySubject>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& tested) { return tested.param.name; });

}  // namespace
}  // namespace platform
