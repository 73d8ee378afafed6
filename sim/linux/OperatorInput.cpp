// OperatorInput on Linux: SIGINT and SIGTERM through a signalfd, polled
// together with stdin.
#include "sim/OperatorInput.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

// Signals are taken through a descriptor; they are blocked before the serving
// thread starts so it inherits the mask and never runs a handler.
OperatorInput::OperatorInput() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
}

OperatorInput::~OperatorInput() { close(signalFd_); }

void OperatorInput::Run(bool readStdin, const std::function<void(const char*, size_t)>& onInput) {
  bool stdinOpen = readStdin;
  while (true) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        onInput(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        stdinOpen = false;
      }
    }
  }
}

}  // namespace sim
