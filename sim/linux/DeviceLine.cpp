// DeviceLine on Linux: a pseudo-terminal the simulator makes itself, woken
// through an eventfd, with the link to its slave kept current.
#include "sim/DeviceLine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "sim/LineClock.h"
#include "sim/linux/LineWatcher.h"
#include "sim/linux/PseudoTerminal.h"

namespace sim {

namespace {

const char kIntro[] =
    "Использование: fwservice-sim [параметры]\n"
    "Имитатор загрузчика устройства на псевдотерминале. Первая строка вывода:\n"
    "PORT <путь к порту>. Работает до SIGINT или SIGTERM.\n"
    "\n";
const char kBaud[] = "  --baud N           выдавать байты со скоростью линии N бит/с (8N2); 0 - без задержек\n";
const char kReplug[] =
    "  --replug MS        первый запрос команды 1 отключает устройство (как выдернутый\n"
    "                     USB); через MS мс оно появляется на новом псевдотерминале\n";
const char kLink[] = "  --link PATH        символическая ссылка на порт (удаляется при выходе)\n";

class PseudoTerminalLine final : public DeviceLine {
 public:
  PseudoTerminalLine(const Options& options, const std::atomic<bool>& stopping)
      : linkPath_(options.linkPath), log_(options.log), stopping_(stopping), watcher_(stopping) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    try {
      Install(CreatePseudoTerminal());
      if (options.watchLine) watcher_.Start(Name(), masterFd_, wakeFd_);
    } catch (...) {
      watcher_.Stop();
      CloseTerminal();
      close(wakeFd_);
      RemoveLink();
      throw;
    }
  }

  ~PseudoTerminalLine() override {
    watcher_.Stop();
    CloseTerminal();
    close(wakeFd_);
    RemoveLink();
  }

  std::string Name() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return name_;
  }

  Ready Wait(int timeoutMs) override {
    pollfd fds[2] = {{masterFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int r = poll(fds, 2, timeoutMs);
    // An interrupted wait is as good as a short one: the caller looks at
    // the clock, not at why the wait ended.
    if (r < 0) return errno == EINTR ? Ready::kTimeOut : Ready::kFailed;
    if (r == 0) return Ready::kTimeOut;
    if (fds[0].revents & POLLIN) return Ready::kData;
    // Should not happen while our slave is open.
    if (fds[0].revents & (POLLHUP | POLLERR)) return Ready::kHungUp;
    return Ready::kWoken;
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    const ssize_t n = read(masterFd_, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  long Write(const uint8_t* bytes, size_t size, int stallMs) override {
    if (masterFd_ < 0) return -1;
    for (;;) {
      const ssize_t w = write(masterFd_, bytes, size);
      if (w > 0) return static_cast<long>(w);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) {
        if (stallMs <= 0) return 0;
        pollfd p{masterFd_, POLLOUT, 0};
        if (poll(&p, 1, stallMs) <= 0) return 0;
        continue;
      }
      return -1;
    }
  }

  bool Up() const override { return masterFd_ >= 0; }

  bool Pause(int ms) override {
    pollfd p{wakeFd_, POLLIN, 0};
    const int64_t until = NowNs() + static_cast<int64_t>(ms) * 1000000;
    while (!stopping_) {
      const int64_t left = (until - NowNs()) / 1000000;
      if (left <= 0) break;
      if (poll(&p, 1, static_cast<int>(left)) > 0) break;
    }
    return !stopping_;
  }

  void Wake() override {
    const uint64_t one = 1;
    const ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }

  void HangUp(int pauseMs) override {
    // The link goes first, so nobody reopening during the dead time can reach
    // a stranger's terminal that reuses the old number.
    RemoveLink();
    // The next terminal is taken before the old one is let go: while the
    // program still holds the old one its number stays reserved, so the line
    // comes back under another name, as a re-plugged USB device does.
    PseudoTerminal next;
    try {
      next = CreatePseudoTerminal();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    }
    CloseTerminal();
    if (log_) std::fprintf(stderr, "! line hung up\n");
    if (!Pause(pauseMs) || next.master < 0) {
      if (next.master >= 0) {
        close(next.slave);
        close(next.master);
      }
      return;
    }
    try {
      Install(next);
      if (log_) std::fprintf(stderr, "! line back on %s\n", Name().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    }
  }

  std::vector<std::string> LineEvents() const override { return watcher_.Events(); }

 private:
  void Install(const PseudoTerminal& pty) {
    masterFd_ = pty.master;
    slaveFd_ = pty.slave;
    {
      std::lock_guard<std::mutex> lock(mu_);
      name_ = pty.name;
    }
    if (!linkPath_.empty()) PointLink(linkPath_, pty.name);
  }

  void CloseTerminal() {
    if (slaveFd_ >= 0) close(slaveFd_);
    if (masterFd_ >= 0) close(masterFd_);
    slaveFd_ = masterFd_ = -1;
  }

  void RemoveLink() const {
    if (linkPath_.empty()) return;
    struct stat st{};
    if (lstat(linkPath_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(linkPath_.c_str());
  }

  const std::string linkPath_;
  const bool log_;
  const std::atomic<bool>& stopping_;
  LineWatcher watcher_;
  mutable std::mutex mu_;
  std::string name_;
  int masterFd_ = -1;
  int slaveFd_ = -1;
  int wakeFd_ = -1;
};

}  // namespace

std::unique_ptr<DeviceLine> OpenDeviceLine(const Options& options, const std::atomic<bool>& stopping) {
  return std::make_unique<PseudoTerminalLine>(options, stopping);
}

const LineHelp& DeviceLineHelp() {
  static const LineHelp help{kIntro, kBaud, kReplug, kLink};
  return help;
}

bool DeviceLineReplugs() { return true; }

}  // namespace sim
