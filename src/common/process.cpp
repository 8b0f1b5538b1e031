#include "common/process.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

bool PrepareProcess(ClosedAtStart& closed) {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  // open() takes the lowest free number, which is the closed one itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      *flags[fd] = true;
      if (open("/dev/null", O_RDWR) != fd) {
        return false;
      }
    }
  }
  return true;
}
