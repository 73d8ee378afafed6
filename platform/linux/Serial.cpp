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

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The link's naps and its 2 ms pauses are short; the default timer slack
// (50 us) would add to each of them. Set once per thread that uses a port.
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
    ForgetCharacterTime(h);
    return true;
  }

  bool SetReadsReturnAtOnce(PortHandle h) override {
    termios tio{};
    if (!ReadTermios(h, tio)) return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!WriteTermios(h, tio)) return false;
    ForgetCharacterTime(h);
    const int fd = FdOf(h);
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  }

  bool SetRts(PortHandle h, bool on) override { return SetModemLine(h, TIOCM_RTS, on); }
  bool SetDtr(PortHandle h, bool on) override { return SetModemLine(h, TIOCM_DTR, on); }

  bool Purge(PortHandle h, bool rx, bool tx) override {
    const int fd = FdOf(h);
    if (fd < 0) return false;
    if (rx) DropAhead(h);
    if (!rx && !tx) return true;
    if (::tcflush(fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) return false;
    if (rx) NoteDrained(h, MonotonicNs());
    return true;
  }

  int ReadByte(PortHandle h, uint8_t& out) override {
    switch (TakeAhead(h, out)) {
      case Ahead::Byte: return 1;
      case Ahead::KnownEmpty: return 0;
      case Ahead::None: break;
    }
    const int fd = LiveFdOf(h);
    if (fd < 0) return 0;
    // One read takes everything queued; the bytes after the first are handed
    // out by the next calls, so a frame costs one system call, not one a byte.
    uint8_t chunk[kReadAhead];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got > 0) {
        out = chunk[0];
        KeepAhead(h, chunk + 1, static_cast<std::size_t>(got) - 1, MonotonicNs(),
                  static_cast<std::size_t>(got) < sizeof chunk);
        return 1;
      }
      // With VMIN = 0 an empty queue reads as 0 bytes, and so does a tty
      // that has been hung up. Only poll tells them apart, and the wait that
      // follows an empty read polls anyway (WaitReadable marks the hang-up);
      // a poll of its own here would cost a system call per empty read.
      if (got == 0) {
        NoteEmptyRead(h);
        return 0;
      }
      const Failure failure = Classify(errno);
      if (failure == Failure::Interrupted) continue;
      if (failure == Failure::LineGone) MarkHungUp(h);
      return 0;
    }
  }

  std::size_t Write(PortHandle h, const uint8_t* data, std::size_t size) override {
    UsePreciseTimers();
    const int fd = LiveFdOf(h);
    if (fd < 0 || data == nullptr) return 0;
    std::size_t done = 0;
    uint32_t lastProgress = SystemClock().NowMs();
    struct NoteSent {
      LinuxSerialApi& api;
      PortHandle h;
      const std::size_t& done;
      ~NoteSent() {
        if (done > 0) api.NoteTraffic(h, MonotonicNs());
      }
    } noteSent{*this, h, done};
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

  bool WaitReadable(PortHandle h, uint32_t timeoutMs) override {
    UsePreciseTimers();
    // After any wait the driver is asked again (see TakeAhead).
    if (HeldAhead(h, true) > 0) return true;
    const uint32_t start = SystemClock().NowMs();
    const int fd = LiveFdOf(h);
    if (fd < 0) {
      SleepRest(start, timeoutMs);
      return false;
    }
    for (;;) {
      const uint32_t elapsed = ElapsedSince(start);
      const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
      pollfd request{fd, POLLIN, 0};
      const int ready = ::poll(&request, 1, PollTimeout(left));
      if (ready == 0) return false;
      if (ready < 0) {
        if (Classify(errno) == Failure::Interrupted) continue;
        SleepRest(start, timeoutMs);
        return false;
      }
      if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // A pty whose master has closed still hands out what was sent before;
        // a hung-up tty reports POLLIN too but has nothing. Count, don't trust.
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) return true;
        // From here poll would return at once, every time: sleep instead, so a
        // caller's wait loop costs no CPU while the line is gone.
        MarkHungUp(h);
        SleepRest(start, timeoutMs);
        return false;
      }
      return (request.revents & POLLIN) != 0;
    }
  }

  // Bytes of a frame arrive one at a time at the line rate; waking for each
  // costs more CPU than everything else the link does with it. Sleep instead
  // until all but the last expected byte can have arrived, holding a byte at
  // most kCoalesceNs (an eighth of the default inter-byte time-out; the link
  // asks for at most 10 ms at a time while a reply comes in) and never past
  // the caller's time-out, so which replies pass and which time out stays the
  // same; the last byte wakes the reader by itself. The nap is reckoned from
  // the first byte's arrival, or, on a line known to keep its rate while it
  // is busy (a byte was taken or the request handed to the driver within the
  // last two character times), from that moment without waiting for the
  // first byte: it is already on its way, and waiting for it would cost a
  // wake-up of its own. A request's echo of 40 bytes at 19200 bit/s then
  // costs two wake-ups (the nap and its last byte) instead of a dozen.
  //
  // Many links deliver faster than the rate the port is set to (the device's
  // own USB port, most USB adapters): a whole frame is there at once, and a
  // nap reckoned at the nominal rate would slow them to it. So the first
  // bytes of a frame are waited for in the OS until the line has shown
  // kPacedLooks frames in a row arriving byte by byte; a frame found whole
  // where the rate says it cannot be yet starts the looking again.
  bool WaitForBytes(PortHandle h, std::size_t count, uint32_t timeoutMs) override {
    constexpr int64_t kCoalesceNs = 25000000;
    UsePreciseTimers();
    const int64_t start = MonotonicNs();
    if (count <= 2 || HeldAhead(h, true) > 0) return WaitReadable(h, timeoutMs);
    const int fd = LiveFdOf(h);
    if (fd < 0) return WaitReadable(h, timeoutMs);
    const Pace pace = PaceOf(h);
    // Right after a read that found the queue empty, asking the driver again
    // would only repeat its answer.
    int pending = 0;
    if (!pace.foundEmpty && (::ioctl(fd, FIONREAD, &pending) != 0 || pending < 0)) return WaitReadable(h, timeoutMs);
    int64_t from = start;
    bool blind = false;
    if (pending == 0) {
      const bool lineBusy = pace.characterNs > 0 && start - pace.lastTrafficNs < 2 * pace.characterNs;
      if (lineBusy && pace.paced) {
        from = pace.lastTrafficNs;
        blind = true;
      } else {
        if (!WaitReadable(h, timeoutMs)) return false;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) return true;
        from = MonotonicNs();
        // At the line rate only the first byte or two can be in by now.
        if (count >= 4 && pace.characterNs > 0)
          NoteFirstLook(h, static_cast<std::size_t>(pending) + 1 < count);
      }
    }
    const std::size_t queued = static_cast<std::size_t>(pending) + HeldAhead(h);
    if (queued + 1 >= count || pace.characterNs == 0) return true;
    // Wake for the last byte itself: a nap reckoned from this wake-up would
    // end late by however long the wake-up took.
    const int64_t now = MonotonicNs();
    const int64_t rest = from + static_cast<int64_t>(count - queued - 1) * pace.characterNs - now;
    const int64_t left = static_cast<int64_t>(timeoutMs) * 1000000 - (now - start);
    const int64_t nap = std::min({rest, kCoalesceNs, left});
    if (nap > 0) {
      timespec pause{static_cast<time_t>(nap / 1000000000), static_cast<long>(nap % 1000000000)};
      ::nanosleep(&pause, nullptr);  // a signal only shortens the nap
    }
    // The last byte is a character time away after a blind nap; found
    // already there, the line is faster than its rate.
    if (blind && nap == rest && ::ioctl(fd, FIONREAD, &pending) == 0 &&
        static_cast<std::size_t>(pending) + queued >= count) {
      NoteFirstLook(h, false);
    }
    return true;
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
    // Bytes read from the driver and not yet handed out, oldest first.
    std::vector<uint8_t> ahead;
    std::size_t aheadAt = 0;
    bool noModemLines = false;  // the driver refused a modem-line request
    // One character on the line (start, data, parity and stop bits) at the
    // rate in effect, in ns; 0 until needed, and again after a line change.
    int64_t characterNs = 0;
    // When bytes last went to the driver or came from it (monotonic ns).
    int64_t lastTrafficNs = 0;
    // The last read found the driver's queue empty, and nothing has been
    // asked of the port since; taken by the next PaceOf.
    bool foundEmpty = false;
    // When a read or a purge last left the driver's queue empty; 0: not
    // known, or already used (see TakeAhead).
    int64_t drainedNs = 0;
    // Frames in a row whose first look found them arriving at the line
    // rate; from kPacedLooks on the line is taken to keep its rate.
    int pacedLooks = 0;
  };

  static constexpr int kPacedLooks = 8;

  struct Pace {
    int64_t characterNs = 0;  // 0: the rate is not known
    int64_t lastTrafficNs = 0;
    bool foundEmpty = false;
    bool paced = false;  // the line has been seen keeping its rate
  };

  void NoteFirstLook(PortHandle h, bool atLineRate) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return;
    int& looks = found->second.pacedLooks;
    looks = atLineRate ? std::min(looks + 1, kPacedLooks) : 0;
  }

  // A reply frame is at most a few hundred bytes; what a read takes beyond
  // the frame waits here as it would in the driver's queue.
  static constexpr std::size_t kReadAhead = 512;

  enum class Ahead {
    Byte,        // handed out from what was read ahead
    KnownEmpty,  // none held, and the driver's queue was empty a moment ago
    None,        // none held; only the driver can tell
  };

  // A read that took less than it could have emptied the driver's queue, and
  // so does a receive purge. Until half a character time later no further
  // byte can have come in whole, so the first read after the held bytes run
  // out would come back empty: it is answered here, once, without a system
  // call (the caller's wait follows; the next read asks the driver again).
  Ahead TakeAhead(PortHandle h, uint8_t& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return Ahead::None;
    Port& port = found->second;
    if (port.aheadAt < port.ahead.size()) {
      out = port.ahead[port.aheadAt++];
      return Ahead::Byte;
    }
    if (port.drainedNs == 0) return Ahead::None;
    const int64_t since = MonotonicNs() - port.drainedNs;
    port.drainedNs = 0;
    if (port.characterNs == 0 || since >= port.characterNs / 2) return Ahead::None;
    port.foundEmpty = true;
    return Ahead::KnownEmpty;
  }

  void KeepAhead(PortHandle h, const uint8_t* bytes, std::size_t count, int64_t atNs, bool drained) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return;
    found->second.ahead.assign(bytes, bytes + count);
    found->second.aheadAt = 0;
    found->second.lastTrafficNs = atNs;
    found->second.foundEmpty = false;
    found->second.drainedNs = drained ? atNs : 0;
  }

  void NoteDrained(PortHandle h, int64_t atNs) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found != ports_.end()) found->second.drainedNs = atNs;
  }

  void NoteEmptyRead(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found != ports_.end()) found->second.foundEmpty = true;
  }

  void NoteTraffic(PortHandle h, int64_t atNs) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return;
    found->second.lastTrafficNs = atNs;
    found->second.foundEmpty = false;
  }

  void ForgetCharacterTime(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return;
    found->second.characterNs = 0;
    found->second.pacedLooks = 0;
  }

  // The character time is read from the driver once per line setting: the
  // port is ours alone, and every change of ours goes through this layer.
  Pace PaceOf(PortHandle h) {
    int fd = -1;
    bool foundEmpty = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto found = ports_.find(h);
      if (found == ports_.end()) return Pace{};
      foundEmpty = found->second.foundEmpty;
      found->second.foundEmpty = false;
      if (found->second.characterNs > 0)
        return Pace{found->second.characterNs, found->second.lastTrafficNs, foundEmpty,
                    found->second.pacedLooks >= kPacedLooks};
      fd = found->second.fd;
    }
    int64_t characterNs = 0;
    termios tio{};
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
      LineSettings line = linecoding::DecodeLineSettings(tio);
      line.BaudRate = exactrate::ReadRate(fd);
      if (line.BaudRate != 0) {
        const int64_t bits =
            1 + line.ByteSize + (line.Parity != kNoParity ? 1 : 0) + (line.StopBits == kTwoStopBits ? 2 : 1);
        characterNs = bits * 1000000000 / line.BaudRate;
      }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return Pace{};
    found->second.characterNs = characterNs;
    return Pace{characterNs, found->second.lastTrafficNs, foundEmpty, found->second.pacedLooks >= kPacedLooks};
  }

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

  std::size_t HeldAhead(PortHandle h, bool forgetDrained = false) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return 0;
    if (forgetDrained) found->second.drainedNs = 0;
    return found->second.ahead.size() - found->second.aheadAt;
  }

  // A receive purge empties what was read ahead together with the driver's queue.
  void DropAhead(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) return;
    found->second.ahead.clear();
    found->second.aheadAt = 0;
    found->second.drainedNs = 0;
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
