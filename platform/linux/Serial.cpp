#include "platform/linux/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Clock.h"
#include "platform/linux/ExactRate.h"
#include "platform/FileSystem.h"
#include "platform/linux/LineCoding.h"
#include "platform/linux/Sysfs.h"
#include "platform/linux/UucpLock.h"
#include "platform/SystemSerial.h"

namespace platform {
namespace {

// What a failed call means to the port layer. Every errno the layer meets goes
// through Classify, so the decision "try again, wait, or the line is gone"
// is made in one place.
enum class Failure {
  Interrupted,  // a signal came in; repeat the call
  WouldBlock,   // nothing to do right now (no data, driver queue full, lock taken)
  LineGone,     // hang-up, unplugged adapter, closed pty master: the handle is dead
  Refused,      // anything else: the request was not carried out
};

Failure Classify(int error) {
  switch (error) {
    case EINTR:
      return Failure::Interrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Failure::WouldBlock;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case EBADF:
    case ESHUTDOWN:
      return Failure::LineGone;
    default:
      return Failure::Refused;
  }
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136..143 and no sysfs
// node; they stand in for a serial line when the simulator is on the other end.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// When the driver has taken no byte at all for this long the line is stalled
// for good (a real UART without flow control always drains; a pty whose master
// never reads, or a wedged USB function, does not). Without a limit the single
// UI thread would hang in the write forever.
constexpr int kWriteStallMs = 10000;

uint32_t ElapsedSince(uint32_t startMs) { return SystemClock().NowMs() - startMs; }

// The link's waits for a reply's bytes and its 2 ms pauses are short; the
// default timer slack (50 us) would add to each of them. Set once per thread
// that uses a port.
void UsePreciseTimers() {
  thread_local const bool precise = ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
}

int PollTimeout(uint32_t ms) { return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

// Any lock another open file holds on the device node (our own flock included:
// the port is then taken, as it is on Windows while another handle is open).
// /proc/locks names the node by the file system's device (hex major:minor) and
// inode number, after the pid of the process that took the lock. Locks of
// processes outside our pid namespace are not listed there; such a holder is
// found only when the real open is refused.
struct NodeLock {
  bool locked = false;
  pid_t pid = 0;  // 0: not known (a lock the kernel lists without a process)
};

NodeLock DeviceNodeLocked(const struct stat& node) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string field;
    long pid = 0;
    while (fields >> field) {
      if (field == "->") break;  // a waiter, not a holder
      unsigned fsMajor = 0, fsMinor = 0;
      unsigned long long inode = 0;
      char tail = 0;
      if (std::sscanf(field.c_str(), "%x:%x:%llu%c", &fsMajor, &fsMinor, &inode, &tail) == 3) {
        if (fsMajor == major(node.st_dev) && fsMinor == minor(node.st_dev) &&
            inode == static_cast<unsigned long long>(node.st_ino)) {
          return NodeLock{true, pid > 0 ? static_cast<pid_t>(pid) : 0};
        }
        break;
      }
      // The field before the node is the pid ("-1" for a lock no process took).
      char* end = nullptr;
      const long number = std::strtol(field.c_str(), &end, 10);
      pid = end != field.c_str() && *end == '\0' ? number : 0;
    }
  }
  return NodeLock{};
}

// The links udev makes for serial devices, under stable names: programs are
// started on them, and name their lock files after them.
constexpr const char* kLinkFolders[] = {"/serial/by-id", "/serial/by-path"};

// Decides from the node and sysfs alone, without opening it (opening a tty
// raises DTR and RTS on real hardware), whether a path is a serial port:
//  - a character device, and
//  - a pseudo-terminal slave, or a tty (sysfs subsystem "tty") with a device
//    behind it (virtual consoles, /dev/tty and /dev/console have none), and
//    for serial_core ports a UART in the slot (see SerialHardwarePresent).
bool IsSerialDevice(const std::string& path, const std::string& sysRoot, struct stat& node) {
  if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  const unsigned deviceMajor = major(node.st_rdev);
  if (deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast) return true;
  const std::string sysNode = sysfs::Resolve(sysRoot + "/dev/char/" + std::to_string(deviceMajor) + ":" +
                                             std::to_string(minor(node.st_rdev)));
  if (sysNode.empty()) return false;
  const std::string subsystem = sysfs::Resolve(sysNode + "/subsystem");
  if (NameOf(subsystem) != "tty") return false;
  return sysfs::SerialHardwarePresent(sysRoot, NameOf(sysNode));
}

class LinuxSerialApi final : public SerialApi {
 public:
  explicit LinuxSerialApi(PortMapConfig config)
      : sysRoot_(config.sysRoot),
        devRoot_(config.devRoot),
        lockDir_(config.lockDir.empty() ? uucp::DefaultLockDir() : config.lockDir),
        map_(std::move(config)) {}

  ~LinuxSerialApi() override {
    std::vector<PortHandle> open;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const auto& entry : ports_) open.push_back(entry.first);
    }
    for (PortHandle h : open) Close(h);
  }

  PortHandle Open(int portNumber, bool access) override {
    // The number's device is looked up anew on every open: after a re-plug
    // it may answer under another name.
    const std::string path = PathOf(portNumber);
    if (!access) {
      if (ExaminePath(path) != PortState::Usable) return kInvalidHandle;
      Port probe;
      probe.probe = true;
      return Register(probe);
    }
    struct stat node;
    if (path.empty() || !IsSerialDevice(path, sysRoot_, node)) return kInvalidHandle;
    // minicom, picocom and screen announce themselves only through the lock
    // file; they would not see our flock, nor we theirs.
    const std::vector<uucp::LockName> locks = LockNamesOf(path);
    if (uucp::Examine(lockDir_, locks, node.st_rdev).kind != uucp::Verdict::Free) return kInvalidHandle;
    const int fd = OpenExclusive(path, node);
    if (fd < 0) return kInvalidHandle;
    const uucp::Verdict taken = uucp::Acquire(lockDir_, locks, node.st_rdev);
    if (taken.kind != uucp::Verdict::Free) {
      ReleaseExclusive(fd);
      return kInvalidHandle;
    }
    Port port;
    port.fd = fd;
    port.locks = taken.taken;
    return Register(port);
  }

  // From the outside only: a probe must not open the node (that would raise
  // DTR and RTS on real hardware) nor disturb a program holding it.
  PortState Examine(int portNumber) override { return ExaminePath(PathOf(portNumber)); }

  std::string BlockingLock(int portNumber) override {
    const uucp::Verdict lock = ExamineLocks(PathOf(portNumber));
    return lock.kind == uucp::Verdict::Blocked ? lock.file : std::string();
  }

  PortHolder Holder(int portNumber) override {
    const std::string path = PathOf(portNumber);
    struct stat node;
    if (path.empty() || !IsSerialDevice(path, sysRoot_, node)) return PortHolder{};
    // The lock file's pid first (what minicom and screen leave), else the
    // process behind a lock on the device (Debian's picocom).
    pid_t pid = ExamineLocks(path).holder;
    if (pid <= 0) pid = DeviceNodeLocked(node).pid;
    // A process that has gone since (its pid may be anyone's by now) is
    // named by nobody.
    const std::string program = pid > 0 ? uucp::ProgramName(pid) : std::string();
    if (program.empty()) return PortHolder{};
    return PortHolder{program, static_cast<int>(pid)};
  }

  std::vector<LeftLock> LeftLocks(int portNumber) override {
    std::vector<LeftLock> left;
    for (const uucp::LeftLock& lock : ExamineLocks(PathOf(portNumber)).left)
      left.push_back(LeftLock{lock.file, static_cast<int>(lock.pid)});
    return left;
  }

  int PortNumberOf(const std::string& path) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return map_.NumberOf(path);
  }

  void Close(PortHandle h) override {
    Port port;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto found = ports_.find(h);
      if (found == ports_.end()) return;
      port = found->second;
      ports_.erase(found);
    }
    if (port.fd < 0) return;
    uucp::Release(lockDir_, port.locks);
    ReleaseExclusive(port.fd);
  }

  // Linux tty drivers have fixed buffers and no call to size them; the request
  // is accepted so the caller's sequence stays the same.
  bool SetupQueues(PortHandle h, uint32_t, uint32_t) override { return FdOf(h) >= 0; }

  // The rate is what the driver reports in effect, whether it was set by its
  // termios code or exactly (termios2), by us or by another program.
  bool GetLineSettings(PortHandle h, LineSettings& out) override {
    termios tio{};
    if (!ReadTermios(h, tio)) return false;
    out = linecoding::DecodeLineSettings(tio);
    const uint32_t exact = exactrate::ReadRate(FdOf(h));
    if (exact != 0) out.BaudRate = exact;
    return true;
  }

  // A rate with a termios code is set by its code. Any other rate is first set
  // to the nearest code, then asked for exactly through termios2; a driver
  // that refuses that keeps the nearest rate, and one that takes it may still
  // round it. GetLineSettings reports what came of it, which is how the caller
  // learns of a substitution. A pseudo-terminal keeps any rate and the stop
  // bits but forces 8 data bits and no parity; GetLineSettings reports that too.
  bool SetLineSettings(PortHandle h, const LineSettings& in) override {
    termios tio{};
    if (!ReadTermios(h, tio)) return false;
    if (!linecoding::EncodeLineSettings(in, tio)) return false;
    if (!WriteTermios(h, tio)) return false;
    if (linecoding::NearestStandardRate(in.BaudRate) != in.BaudRate) exactrate::SetRate(FdOf(h), in.BaudRate);
    return true;
  }

  bool SetReadsReturnAtOnce(PortHandle h) override {
    termios tio{};
    if (!ReadTermios(h, tio)) return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!WriteTermios(h, tio)) return false;
    const int fd = FdOf(h);
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  }

  bool SetRts(PortHandle h, bool on) override { return SetModemLine(h, TIOCM_RTS, on); }
  bool SetDtr(PortHandle h, bool on) override { return SetModemLine(h, TIOCM_DTR, on); }

  bool Purge(PortHandle h, bool rx, bool tx) override {
    const int fd = FdOf(h);
    if (fd < 0) return false;
    if (!rx && !tx) return true;
    return ::tcflush(fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
  }

  std::size_t Read(PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) override {
    UsePreciseTimers();
    const uint32_t start = SystemClock().NowMs();
    const int fd = LiveFdOf(h);
    if (fd < 0) {
      SleepRest(start, timeoutMs);
      return 0;
    }
    if (buffer == nullptr || max == 0) return 0;
    for (;;) {
      // The port reads without blocking (VMIN 0, O_NONBLOCK): what is queued
      // comes at once, and only an empty queue is waited on, in poll.
      const ssize_t got = ::read(fd, buffer, max);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got < 0) {
        const Failure failure = Classify(errno);
        if (failure == Failure::Interrupted) continue;
        if (failure != Failure::WouldBlock) {
          if (failure == Failure::LineGone) MarkHungUp(h);
          SleepRest(start, timeoutMs);
          return 0;
        }
      }
      const uint32_t elapsed = ElapsedSince(start);
      if (elapsed >= timeoutMs) return 0;
      pollfd request{fd, POLLIN, 0};
      const int ready = ::poll(&request, 1, PollTimeout(timeoutMs - elapsed));
      if (ready == 0) return 0;
      if (ready < 0) {
        if (Classify(errno) == Failure::Interrupted) continue;
        SleepRest(start, timeoutMs);
        return 0;
      }
      if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // A pty whose master has closed still hands out what was sent before;
        // a hung-up tty reports POLLIN too but has nothing. Count, don't trust.
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) continue;
        // From here poll would return at once, every time: sleep instead, so a
        // caller's wait loop costs no CPU while the line is gone.
        MarkHungUp(h);
        SleepRest(start, timeoutMs);
        return 0;
      }
    }
  }

  std::size_t Write(PortHandle h, const uint8_t* data, std::size_t size) override {
    UsePreciseTimers();
    const int fd = LiveFdOf(h);
    if (fd < 0 || data == nullptr) return 0;
    std::size_t done = 0;
    uint32_t lastProgress = SystemClock().NowMs();
    while (done < size) {
      const ssize_t put = ::write(fd, data + done, size - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        lastProgress = SystemClock().NowMs();
        continue;
      }
      const Failure failure = put < 0 ? Classify(errno) : Failure::WouldBlock;
      if (failure == Failure::Interrupted) continue;
      if (failure == Failure::LineGone) {
        MarkHungUp(h);
        break;
      }
      if (failure == Failure::Refused) break;
      const uint32_t stalled = ElapsedSince(lastProgress);
      if (stalled >= static_cast<uint32_t>(kWriteStallMs)) break;
      pollfd request{fd, POLLOUT, 0};
      const int ready = ::poll(&request, 1, kWriteStallMs - static_cast<int>(stalled));
      if (ready < 0 && Classify(errno) != Failure::Interrupted) break;
      if (ready > 0 && (request.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        MarkHungUp(h);
        break;
      }
    }
    return done;
  }

  void RefreshPorts() override {
    std::lock_guard<std::mutex> guard(mutex_);
    map_.Rescan();
  }

  std::string DescribePort(int portNumber) override {
    const std::string path = PathOf(portNumber);
    if (path.empty()) return path;
    const std::string resolved = sysfs::Resolve(path);
    const sysfs::UsbPlace usb = sysfs::FindUsbPlace(sysRoot_, NameOf(resolved.empty() ? path : resolved));
    if (usb.deviceDir.empty()) return path;
    std::string manufacturer, product;
    sysfs::ReadAttribute(usb.deviceDir + "/manufacturer", manufacturer);
    sysfs::ReadAttribute(usb.deviceDir + "/product", product);
    std::string detail = manufacturer;
    if (!product.empty()) detail += (detail.empty() ? "" : ", ") + product;
    return detail.empty() ? path : path + " (" + detail + ")";
  }

 private:
  struct Port {
    int fd = -1;          // -1 for a probe handle
    bool probe = false;
    bool hungUp = false;  // the line went away; the handle stays until Close
    std::vector<std::string> locks;  // names of the UUCP lock files we took
    bool noModemLines = false;  // the driver refused a modem-line request
  };

  bool SetModemLine(PortHandle h, int bits, bool on) {
    const int fd = FdOf(h);
    if (fd < 0 || LacksModemLines(h)) return false;
    const unsigned long request = on ? TIOCMBIS : TIOCMBIC;
    // A pseudo-terminal has no modem lines and refuses; the caller goes on.
    // A driver that has no modem lines will not grow them: asking again on
    // every RS485 frame would only cost two system calls a frame.
    if (RepeatOnInterrupt([&] { return ::ioctl(fd, request, &bits); }) == 0) return true;
    if (errno == ENOTTY || errno == EINVAL) MarkNoModemLines(h);
    return false;
  }

  bool LacksModemLines(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    return found != ports_.end() && found->second.noModemLines;
  }

  void MarkNoModemLines(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found != ports_.end()) found->second.noModemLines = true;
  }

  std::string PathOf(int portNumber) {
    std::lock_guard<std::mutex> guard(mutex_);
    return map_.PathFor(portNumber);
  }

  PortState ExaminePath(const std::string& path) {
    struct stat node;
    if (path.empty() || !IsSerialDevice(path, sysRoot_, node)) return PortState::Absent;
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
      return errno == EACCES || errno == EPERM || errno == EROFS ? PortState::NoAccess : PortState::Absent;
    }
    if (DeviceNodeLocked(node).locked) return PortState::Taken;
    switch (uucp::Examine(lockDir_, LockNamesOf(path), node.st_rdev).kind) {
      case uucp::Verdict::Held: return PortState::Taken;
      case uucp::Verdict::Blocked: return PortState::Blocked;
      case uucp::Verdict::Free: break;
    }
    return PortState::Usable;
  }

  // The names of the device behind `path` in the lock folder: those of the
  // path, of the device it leads to, and of every stable link to that device.
  std::vector<uucp::LockName> LockNamesOf(const std::string& path) const {
    const std::string device = sysfs::Resolve(path);
    std::vector<std::string> links;
    if (!device.empty()) {
      for (const char* folder : kLinkFolders) {
        const std::string dir = devRoot_ + folder;
        for (const std::string& name : sysfs::ListDirectory(dir)) {
          const std::string link = dir + "/" + name;
          if (link != path && sysfs::Resolve(link) == device) links.push_back(link);
        }
      }
      std::sort(links.begin(), links.end());
    }
    return uucp::LockFileNames(path, device, links);
  }

  // The lock folder's word on the device behind `path`; Free for no device.
  uucp::Verdict ExamineLocks(const std::string& path) const {
    struct stat node;
    if (path.empty() || !IsSerialDevice(path, sysRoot_, node)) return uucp::Verdict{};
    return uucp::Examine(lockDir_, LockNamesOf(path), node.st_rdev);
  }

  static void ReleaseExclusive(int fd) {
    // The tty may stay open elsewhere (the simulator keeps its pty slave); an
    // exclusive flag left behind would lock everyone but root out of it.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);  // not repeated on EINTR: Linux has released the fd already
  }

  template <typename Call>
  static int RepeatOnInterrupt(Call call) {
    int result;
    do {
      result = call();
    } while (result < 0 && Classify(errno) == Failure::Interrupted);
    return result;
  }

  // Opens for exclusive use. flock keeps out every other opener that asks,
  // root included; TIOCEXCL keeps out non-root programs that do not ask.
  int OpenExclusive(const std::string& path, const struct stat& node) {
    const int fd = RepeatOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return -1;
    struct stat opened;
    termios tio{};
    // The node could have been replaced between the check and the open.
    const bool sameDevice = ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == node.st_rdev;
    if (!sameDevice || RepeatOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      ::close(fd);
      return -1;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
      return -1;
    }
    // Raw bytes, no flow control, modem lines ignored for carrier, reads that
    // return at once; the rate and character format stay as the driver had
    // them until the caller sets its own.
    const speed_t inSpeed = ::cfgetispeed(&tio);
    const speed_t outSpeed = ::cfgetospeed(&tio);
    const tcflag_t format = tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    ::cfmakeraw(&tio);
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) | format | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, inSpeed);
    ::cfsetospeed(&tio, outSpeed);
    RepeatOnInterrupt([&] { return ::tcsetattr(fd, TCSANOW, &tio); });
    return fd;
  }

  PortHandle Register(const Port& port) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Handles are never reused, so a stale one cannot reach a later port.
    const PortHandle h{nextHandle_++};
    ports_[h] = port;
    return h;
  }

  // The open file of a real (not probe) handle; -1 otherwise.
  int FdOf(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    return found == ports_.end() ? -1 : found->second.fd;
  }

  // As FdOf, and -1 as well once the line has gone.
  int LiveFdOf(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end() || found->second.hungUp) return -1;
    return found->second.fd;
  }

  void MarkHungUp(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found != ports_.end()) found->second.hungUp = true;
  }

  static void SleepRest(uint32_t start, uint32_t timeoutMs) {
    const uint32_t elapsed = ElapsedSince(start);
    if (elapsed < timeoutMs) SystemClock().SleepMs(timeoutMs - elapsed);
  }

  bool ReadTermios(PortHandle h, termios& tio) {
    const int fd = FdOf(h);
    return fd >= 0 && ::tcgetattr(fd, &tio) == 0;
  }

  bool WriteTermios(PortHandle h, const termios& tio) {
    const int fd = FdOf(h);
    return fd >= 0 && RepeatOnInterrupt([&] { return ::tcsetattr(fd, TCSANOW, &tio); }) == 0;
  }

  const std::string sysRoot_;
  const std::string devRoot_;
  const std::string lockDir_;
  std::mutex mutex_;
  PortMap map_;
  std::map<PortHandle, Port> ports_;
  std::intptr_t nextHandle_ = 1;
};

}  // namespace

std::unique_ptr<SerialApi> MakeLinuxSerialApi(PortMapConfig config) {
  return std::make_unique<LinuxSerialApi>(std::move(config));
}


std::unique_ptr<SerialApi> MakeSystemSerialApi(PortMapConfig config) { return MakeLinuxSerialApi(std::move(config)); }

}  // namespace platform
