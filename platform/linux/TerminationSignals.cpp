/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a nonblocking self-pipe. WatchTerminationSignals
 * installs the handler once and hands back the read end for a poll loop. TakeTerminationSignals
 * then drains that end and reports whether any signal arrived.
 */
#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform {
namespace {

int pipeEnds[2] = {-1, -1};

void OnTermination(int) {
  // The handler's write may change errno, and the code it interrupted would then see a wrong
  // value, so errno is restored afterwards.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already says that a signal came; the byte may be dropped.
  [[maybe_unused]] const ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

int WatchTerminationSignals() {
  // Later calls return the same read end without installing the handler again.
  if (pipeEnds[0] >= 0) return pipeEnds[0];
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return -1;
  }
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return pipeEnds[0];
}

bool TakeTerminationSignals(int fd) {
  bool any = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty nonblocking pipe fails with EAGAIN, which ends the drain, as does a read of 0.
    return any;
  }
}

}  // namespace platform
