// The line on standard error ends as its device needs: LF for a file or a
// pipe and for a terminal that adds the CR itself, CR LF for a terminal
// whose output post-processing is off (the run's terminal in raw mode).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console_device.h"

namespace {

// Standard error on `fd` for the lifetime of the object.
class StandardErrorOn {
 public:
  explicit StandardErrorOn(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StandardErrorOn() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[256];
  pollfd ready = {fd, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

TEST(ErrorLine, PipeGetsLf) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    StandardErrorOn redirect(fds[1]);
    platform::WriteErrorLine("pagesort: PAGE3.DAT: what failed");
  }
  close(fds[1]);
  EXPECT_EQ(ReadAvailable(fds[0]), "pagesort: PAGE3.DAT: what failed\n");
  close(fds[0]);
}

TEST(ErrorLine, TerminalGetsOneCrLfInEitherMode) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "output post-processing off" : "cooked");
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    settings.c_oflag |= OPOST | ONLCR;
    if (raw) settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
    {
      StandardErrorOn redirect(slave);
      platform::WriteErrorLine("line");
    }
    EXPECT_EQ(ReadAvailable(master), "line\r\n");
    close(slave);
    close(master);
  }
}

}  // namespace
