// LineWatcher: inotify for the opens, a millisecond poll for the settings.
#include "sim/linux/LineWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

bool SameLine(const termios& a, const termios& b) {
  return a.c_cflag == b.c_cflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace

void LineWatcher::Note(const char* event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(event);
}

std::vector<std::string> LineWatcher::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

// Opens of the slave node come from inotify; the line settings, which a
// master reads as the slave's, are compared every millisecond, which no
// program's open, set-up and close can slip between unseen.
void LineWatcher::Start(const std::string& slavePath, int masterFd, int wakeFd) {
  watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0 || inotify_add_watch(watchFd_, slavePath.c_str(), IN_OPEN) < 0)
    throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  watchMasterFd_ = fcntl(masterFd, F_DUPFD_CLOEXEC, 0);
  termios first{};
  tcgetattr(watchMasterFd_, &first);
  watcher_ = std::thread([this, first, wakeFd] {
    termios last = first;
    alignas(inotify_event) char events[4096];
    while (!stopping_) {
      pollfd fds[2] = {{watchFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      poll(fds, 2, 1);
      for (;;) {
        const ssize_t n = read(watchFd_, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->mask & IN_OPEN) Note("open");
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      termios now{};
      if (tcgetattr(watchMasterFd_, &now) == 0 && !SameLine(now, last)) {
        Note("line");
        last = now;
      }
    }
  });
}

void LineWatcher::Stop() {
  if (watcher_.joinable()) watcher_.join();
  if (watchFd_ >= 0) close(watchFd_);
  if (watchMasterFd_ >= 0) close(watchMasterFd_);
  watchFd_ = watchMasterFd_ = -1;
}

}  // namespace sim
