#include "support/mounted_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_handles.h"
#include "support/run_program.h"

namespace testsupport {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Tools {
  const char* mkfs;
  const char* driver;
  const char* package;  // the Debian package of the driver (and, for NTFS, of mkfs)
  const char* mkfsPackage;
};

Tools ToolsOf(FileSystem fileSystem) {
  if (fileSystem == FileSystem::kFat) return {"mkfs.vfat", "fusefat", "fusefat", "dosfstools"};
  return {"mkntfs", "ntfs-3g", "ntfs-3g", "ntfs-3g"};
}

// The path of the program `name` on PATH, or in the system directories
// that a root shell has on it (CI's PATH may lack them); "" when none.
std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string directories = path == nullptr ? "" : path;
  directories += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    start = end + 1;
    if (directory.empty()) continue;
    std::string candidate = directory + "/" + std::string(name);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// The last line of `text` that is not blank, for a one-line message.
std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  size_t start = text.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// A mount point's path as /proc/self/mountinfo writes it: space, tab, line
// feed and backslash as octal escapes.
std::string Unescape(std::string_view field) {
  std::string plain;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      plain += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 3)), nullptr, 8));
      i += 3;
    } else {
      plain += field[i];
    }
  }
  return plain;
}

// Whether a file system is mounted on `mountPoint` (a canonical path). Read
// from the mount table, so a mount whose driver is gone does not hang it.
bool IsMountPoint(const fs::path& mountPoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    size_t field = 0;
    for (int skip = 0; skip < 4 && field != std::string::npos; ++skip) {
      field = line.find(' ', field);
      if (field != std::string::npos) ++field;
    }
    if (field == std::string::npos) continue;
    size_t end = line.find(' ', field);
    if (Unescape(std::string_view(line).substr(field, end - field)) == mountPoint.string()) {
      return true;
    }
  }
  return false;
}

// Reaps `pid` if it has ended by `deadline`; true when it has.
bool WaitForExit(pid_t pid, Clock::time_point deadline, int* status = nullptr) {
  for (;;) {
    int ignored = 0;
    pid_t done = waitpid(pid, status == nullptr ? &ignored : status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

std::string_view FileSystemName(FileSystem fileSystem) {
  return fileSystem == FileSystem::kFat ? "FAT (fusefat)" : "NTFS (ntfs-3g)";
}

void PrintTo(FileSystem fileSystem, std::ostream* out) {
  *out << FileSystemName(fileSystem);
}

MountedImage::MountedImage(FileSystem fileSystem, uint64_t size) : fileSystem_(fileSystem) {
  const std::string prefix = std::string(FileSystemName(fileSystem)) + " image not mounted: ";
  if (geteuid() != 0) {
    unavailable_ = prefix + "not root (FUSE mounts of an image need root here)";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    unavailable_ = prefix + "/dev/fuse: " + std::strerror(errno);
    return;
  }
  const Tools tools = ToolsOf(fileSystem);
  const std::string mkfs = FindProgram(tools.mkfs);
  driverProgram_ = FindProgram(tools.driver);
  auto missing = [&](const char* name, const char* package) {
    return prefix + name + " not found (Debian package " + package +
           "; scripts/install-deps installs it)";
  };
  if (mkfs.empty()) {
    unavailable_ = missing(tools.mkfs, tools.mkfsPackage);
    return;
  }
  if (driverProgram_.empty()) {
    unavailable_ = missing(tools.driver, tools.package);
    return;
  }

  const fs::path base = fs::weakly_canonical(dir_.path());
  image_ = base / "image";
  mountPoint_ = base / "mnt";
  log_ = base / "driver.log";
  {
    int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      std::string error = std::strerror(errno);
      if (fd >= 0) close(fd);
      throw std::runtime_error("cannot make the image " + image_.string() + ": " + error);
    }
    close(fd);
  }
  std::vector<std::string> arguments;
  if (fileSystem == FileSystem::kNtfs) arguments = {"-F", "-f", "-q"};  // a file, no zeroing
  arguments.push_back(image_.string());
  ProgramOptions options;
  options.arguments = arguments;
  ProgramRun made = RunProgram(mkfs, options);
  if (made.exitStatus != 0) {
    std::string why = LastLine(made.errors + "\n" + made.output);
    unavailable_ = prefix + tools.mkfs + " failed" + (why.empty() ? "" : ": " + why);
    return;
  }
  fs::create_directory(mountPoint_);
  if (std::string error = Mount(); !error.empty()) unavailable_ = prefix + error;
}

MountedImage::~MountedImage() {
  if (!mountPoint_.empty()) Unmount(/*detach=*/true);
}

void MountedImage::Remount(Stop stop) {
  if (!mounted()) throw std::runtime_error("Remount: " + unavailable_);
  if (stop == Stop::kKillDriver) {
    kill(driver_, SIGKILL);
    WaitForExit(driver_, Clock::now() + 10s);
    driver_ = -1;
  }
  if (std::string error = Unmount(/*detach=*/false); !error.empty()) {
    throw std::runtime_error(error);
  }
  if (std::string error = Mount(); !error.empty()) {
    throw std::runtime_error("cannot mount " + image_.string() + " again: " + error);
  }
}

std::string MountedImage::Check() {
  if (!mounted()) throw std::runtime_error("Check: " + unavailable_);
  if (std::string error = Unmount(/*detach=*/false); !error.empty()) {
    throw std::runtime_error(error);
  }
  // Both come with the mkfs tool the constructor found (dosfstools, ntfs-3g).
  const char* checker = fileSystem_ == FileSystem::kFat ? "fsck.fat" : "ntfsfix";
  const std::string program = FindProgram(checker);
  std::string report;
  if (program.empty()) {
    report = std::string(checker) + " not found";
  } else {
    ProgramOptions options;
    options.arguments = {"-n", image_.string()};
    ProgramRun checked = RunProgram(program, options);
    if (checked.exitStatus != 0) {
      report = std::string(checker) + " -n ended with " +
               (checked.exitStatus < 0 ? "signal " + std::to_string(checked.signal)
                                       : "status " + std::to_string(checked.exitStatus)) +
               ":\n" + checked.output + checked.errors;
    }
  }
  if (std::string error = Mount(); !error.empty()) {
    throw std::runtime_error("cannot mount " + image_.string() + " again: " + error);
  }
  return report;
}

std::string MountedImage::Mount() {
  const std::string name = ToolsOf(fileSystem_).driver;
  // In the foreground, so that the driver is this process's child: its end
  // says that it wrote everything out, and killing it is a crash.
  std::vector<std::string> args{driverProgram_};
  if (fileSystem_ == FileSystem::kFat) {
    args.insert(args.end(), {"-f", "-o", "rw+"});
  } else {
    args.insert(args.end(), {"-o", "no_detach"});
  }
  args.insert(args.end(), {image_.string(), mountPoint_.string()});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return "cannot write " + log_.string() + ": " + std::strerror(errno);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Its own session: a signal to the test's process group does not reach
    // it. When the test process dies, SIGTERM ends it, and it unmounts.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0) _exit(126);
    // Not the test's other files: the driver would keep their mounts busy.
    CloseOnExecFrom(3);
    execv(argv[0], argv.data());
    static const char kExecFailed[] = "exec of the driver failed\n";
    ssize_t ignored = write(2, kExecFailed, sizeof kExecFailed - 1);
    (void)ignored;
    _exit(127);
  }
  int error = errno;
  close(log);
  if (pid < 0) return std::string("fork failed: ") + std::strerror(error);

  const auto deadline = Clock::now() + 20s;
  while (!IsMountPoint(mountPoint_)) {
    int status = 0;
    if (WaitForExit(pid, Clock::now(), &status)) {
      std::string why = LastLine(DriverLog());
      if (why.empty()) {
        why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
      }
      return name + " refused the mount: " + why;
    }
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      WaitForExit(pid, Clock::now() + 10s);
      if (IsMountPoint(mountPoint_)) umount2(mountPoint_.c_str(), MNT_DETACH);
      return name + " did not mount within 20 s";
    }
    std::this_thread::sleep_for(10ms);
  }
  driver_ = pid;
  return "";
}

std::string MountedImage::Unmount(bool detach) {
  bool detached = false;
  if (IsMountPoint(mountPoint_)) {
    // A process that was just killed may hold its files for a moment.
    const auto deadline = Clock::now() + 1s;
    while (umount2(mountPoint_.c_str(), 0) != 0) {
      const int error = errno;
      if (error == EINVAL || error == ENOENT) break;  // no longer mounted
      if (error == EBUSY && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (!detach) {
        return "cannot unmount " + mountPoint_.string() + ": " + std::strerror(error) +
               (error == EBUSY ? " (a file in it is still open, or a process's current "
                                 "directory is in it)"
                               : "");
      }
      // Last resort: out of the name space now, gone when the last user is.
      umount2(mountPoint_.c_str(), MNT_DETACH);
      detached = true;
      break;
    }
  }
  if (driver_ > 0) {
    // Unmounted, the driver writes out what it holds and ends. A detached
    // mount keeps it serving whoever still uses it: that one is killed.
    if (!WaitForExit(driver_, Clock::now() + (detached ? 200ms : 20s))) {
      kill(driver_, SIGKILL);
      WaitForExit(driver_, Clock::now() + 10s);
      driver_ = -1;
      if (!detached) {
        return ToolsOf(fileSystem_).driver + std::string(" did not end when unmounted");
      }
    }
    driver_ = -1;
  }
  return "";
}

std::string MountedImage::DriverLog() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
