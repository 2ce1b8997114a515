#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "support/child_handles.h"

extern char** environ;

namespace testsupport {

namespace {

// Close-on-exec keeps the parent's ends out of the child, which would never see the end of its
// input if it held the write end itself. The dup2 actions clear the flag on 0, 1 and 2.
void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The forked child's end when it cannot start the program: errno goes
// down `report` for the parent.
[[noreturn]] void FailStart(int report) {
  int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// In the forked child: standard handles, directory, identity and mask as
// `options` say, then the program. Only async-signal-safe calls; a failure
// sends its errno down `report` (closed on exec) and ends the child.
[[noreturn]] void StartChild(const ProgramOptions& options, const char* program, char** argv,
                             int input, int output, int errors, int report) {
  auto fail = [report] { FailStart(report); };
  if (input < 0) input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Above the standard handles first, so that no dup2 below overwrites a
  // handle that a later one copies.
  int handles[3] = {input, output, errors};
  for (int& handle : handles) {
    handle = fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (handle < 0) fail();
  }
  for (int target = 0; target < 3; ++target) {
    if (dup2(handles[target], target) < 0) fail();
  }
  CloseOnExecFrom(3);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) fail();
  if (options.group || options.user) {
    if (setgroups(0, nullptr) != 0) fail();
  }
  if (options.group && setresgid(*options.group, *options.group, *options.group) != 0) fail();
  if (options.user && setresuid(*options.user, *options.user, *options.user) != 0) fail();
  if (options.umask) umask(*options.umask);
  execve(program, argv, environ);
  FailStart(report);
}

// The copies ReachableCopy made, by original path, and their directories,
// removed when the test process ends (not by a forked child that exits).
class ReachableCopies {
 public:
  ~ReachableCopies() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    for (const auto& directory : directories_) std::filesystem::remove_all(directory, ignored);
  }

  std::string CopyOf(const std::string& program) {
    namespace fs = std::filesystem;
    auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    std::string pattern = (fs::temp_directory_path() / "pagesort-program-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a directory for a copy of " + program + ": " +
                               std::strerror(errno));
    }
    const fs::path directory = pattern;
    directories_.push_back(directory);
    fs::permissions(directory, fs::perms(0755));
    const fs::path copy = directory / fs::path(program).filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
    return copies_[program] = copy.string();
  }

 private:
  const pid_t owner_ = getpid();
  std::map<std::string, std::string> copies_;
  std::vector<std::filesystem::path> directories_;
};

}  // namespace

std::string ReachableCopy(const std::string& program) {
  static ReachableCopies copies;
  return copies.CopyOf(program);
}

ProgramRun RunProgram(const std::string& originalProgram, const ProgramOptions& options) {
  // Another user may not be able to enter the directories of the build.
  const std::string program =
      options.user || options.group ? ReachableCopy(originalProgram) : originalProgram;
  int in[2], out[2], err[2], report[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  MakePipe(report);

  std::vector<std::string> args{program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  int startError = pid < 0 ? errno : 0;
  if (pid == 0) {
    StartChild(options, program.c_str(), argv.data(), options.input ? in[0] : -1, out[1], err[1],
               report[1]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  bool started = pid > 0;
  if (started) {
    // Closed by the exec: nothing read. A failure before it: its errno.
    ssize_t n;
    while ((n = read(report[0], &startError, sizeof startError)) < 0 && errno == EINTR) {
    }
    started = n == 0;
    if (!started) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(report[0]);
  if (!started) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(startError));
  }

  // Feed standard input and collect both outputs without blocking on either.
  signal(SIGPIPE, SIG_IGN);
  std::string input = options.input.value_or("");
  size_t fed = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ProgramRun run;
  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.output : run.errors).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n <= 0 || fed == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace testsupport
