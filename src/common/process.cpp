/*
 * Prepares signals and descriptors 0-2 at start-up, and turns stop signals into something a run
 * polls for. HoldStopSignals blocks them so they stay pending, and StopSignal finds them there.
 */
#include "common/process.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

bool PrepareProcess(ClosedAtStart& closed) {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  // open() takes the lowest free number, which is the closed one itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      *flags[fd] = true;
      // Going upwards keeps the numbers matched: with 0 and 2 closed, the first open returns 0 and
      // the next 2.
      if (open("/dev/null", O_RDWR) != fd) {
        return false;
      }
    }
  }
  return true;
}

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

bool HoldStopSignals() {
  const sigset_t signals = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

bool StopRequested() { return StopSignal() != 0; }

int StopSignal() {
  sigset_t pending;
  sigemptyset(&pending);
  // Looking does not consume the signal, so later calls still report it.
  if (sigpending(&pending) != 0) {
    return 0;
  }
  // With several pending, this order decides: SIGINT first.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, signal) == 1) {
      return signal;
    }
  }
  return 0;
}
