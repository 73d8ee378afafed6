#include "sim/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

// The boot loader is a peer of the program, not part of it: it keeps its own
// small frame codec so that a mistake in the program's codec cannot hide
// behind the same mistake here.

constexpr size_t kMinFrame = 6;          // L, address, header word, command, checksum
constexpr int kIdleDropMs = 100;         // a partial frame this old is line noise
constexpr int kHangUpMs = 200;           // how long the line stays dead on HangUp
constexpr int kWriteStallMs = 100;       // nobody reads the slave: drop the rest
constexpr size_t kSettingsSize = 4096;
constexpr size_t kMaxProgramImage = 64u << 20;

const uint8_t kGarbage[] = {0x00, 0xFF, 0x13};

enum Status : uint8_t { kOk = 0, kUnknownCommand = 1, kBadRequest = 2, kBusy = 255 };

uint8_t ChecksumOf(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

bool SumsToZero(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return (sum & 0xFF) == 0;
}

Frame BuildReply(uint8_t address, uint8_t status, const std::vector<uint8_t>& data) {
  Frame f;
  f.reserve(data.size() + kMinFrame);
  f.push_back(static_cast<uint8_t>(data.size() + kMinFrame));
  f.push_back(address);
  // A header word of 00 00 would make the program take the reply for a
  // misrouted one; the boot loader answers 01 00 like the request.
  f.push_back(0x01);
  f.push_back(0x00);
  f.push_back(status);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(ChecksumOf(f.data(), f.size()));
  return f;
}

uint32_t Le(const std::vector<uint8_t>& d, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
  return v;
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntil(int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

const char* KindName(FaultKind k) {
  switch (k) {
    case FaultKind::NoReply: return "noreply";
    case FaultKind::BadChecksum: return "checksum";
    case FaultKind::Busy: return "busy";
    case FaultKind::CutShort: return "cut";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::HangUp: return "hangup";
    case FaultKind::CommitStatus: return "status";
    case FaultKind::Babble: return "babble";
    case FaultKind::Trickle: return "trickle";
  }
  return "?";
}

// Sizes of one dialect's program transfer.
struct Transfer {
  size_t packet;        // bytes per command 10
  size_t block;         // bytes committed by command 20
  size_t addressBytes;  // width of command 20's address
  bool commitStatus;    // command 20 answers two status bytes
};

Transfer ChipTransfer(uint16_t chipType) {
  switch (chipType) {
    case 663:
    case 664: return {128, 256, 3, false};
    case 916:
    case 1172:
    case 7829: return {128, 128, 3, false};
    case 2195: return {64, 64, 3, false};
    default: return {128, 128, 3, false};  // unknown chip: the loader refuses it anyway
  }
}

Transfer TransferFor(const Options& o) {
  switch (o.address) {
    case 240: return ChipTransfer(o.chipType);
    case 241: return {128, 1536, 3, false};
    case 252: return {32, 4096, 4, true};
    default: return {32, 1024, 4, true};
  }
}

bool CommitFailed(uint8_t a, uint8_t b) { return (a & 0x03) != 0 || (b >= 1 && b <= 4); }

bool IsMainDialect(int address) { return address != 240 && address != 241 && address != 252; }

struct Reply {
  uint8_t status = kOk;
  std::vector<uint8_t> data;
};

}  // namespace

Fault ParseFault(const std::string& text) {
  auto fail = [&](const std::string& why) {
    throw std::invalid_argument("fault \"" + text + "\": " + why);
  };
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  Fault f;
  const std::string& kind = parts[0];
  if (kind == "noreply") f.kind = FaultKind::NoReply;
  else if (kind == "checksum") f.kind = FaultKind::BadChecksum;
  else if (kind == "busy") f.kind = FaultKind::Busy;
  else if (kind == "cut") f.kind = FaultKind::CutShort;
  else if (kind == "garbage") f.kind = FaultKind::Garbage;
  else if (kind == "hangup") f.kind = FaultKind::HangUp;
  else if (kind == "status") f.kind = FaultKind::CommitStatus;
  else if (kind == "babble") f.kind = FaultKind::Babble;
  else if (kind == "trickle") f.kind = FaultKind::Trickle;
  else fail("unknown kind");

  bool commandGiven = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) fail("expected key=value in \"" + p + "\"");
    std::string key = p.substr(0, eq);
    std::string value = p.substr(eq + 1);
    if (value[0] == '-' || value[0] == '+' || std::isspace(static_cast<unsigned char>(value[0])))
      fail("bad number \"" + value + "\"");
    errno = 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(value.c_str(), &end, 0);
    if (errno != 0 || end == value.c_str() || *end != '\0' || n > 0x7FFFFFFF) fail("bad number \"" + value + "\"");
    if (key == "cmd") {
      if (n > 255) fail("command above 255");
      f.command = static_cast<int>(n);
      commandGiven = true;
    } else if (key == "at") {
      if (n < 1) fail("at= counts from 1");
      f.fromRequest = static_cast<int>(n);
    } else if (key == "count") {
      f.count = static_cast<int>(n);
    } else if (key == "pause") {
      if (f.kind != FaultKind::HangUp) fail("pause= belongs to hangup");
      f.pauseMs = static_cast<int>(n);
    } else if (key == "a" || key == "b") {
      if (n > 255) fail("status above 255");
      (key == "a" ? f.statusA : f.statusB) = static_cast<uint8_t>(n);
    } else {
      fail("unknown key \"" + key + "\"");
    }
  }
  if (f.kind == FaultKind::CommitStatus && !commandGiven) f.command = 20;
  return f;
}

struct Simulator::Impl {
  explicit Impl(Options o) : opt(std::move(o)), transfer(TransferFor(opt)) {
    settings.fill(0x00);
    block.assign(transfer.block, 0xFF);
    settingsBuffer.fill(0xFF);
    poweredOn = !opt.waitForPowerOn;
    faultHits.assign(opt.faults.size(), 0);
  }

  const Options opt;
  const Transfer transfer;

  // Shared with the inspecting threads.
  mutable std::mutex mu;
  std::string portPath;
  std::vector<Frame> requests;
  std::map<uint32_t, std::vector<uint8_t>> program;
  std::array<uint8_t, 4096> settings;
  bool erased = false;
  bool poweredOn = true;
  std::vector<std::string> lineEvents;

  // The line watcher's own.
  std::thread watcher;
  int watchFd = -1;
  int watchMasterFd = -1;

  // The serving thread's own.
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool started = false;
  int masterFd = -1;
  int slaveFd = -1;
  int wakeFd = -1;
  std::vector<uint8_t> rx;
  std::vector<int64_t> rxWire;  // when each received byte has fully crossed the line
  int64_t rxLineFree = 0;
  int64_t lastRxNs = 0;
  int identityPolls = 0;
  bool replugged = false;
  std::vector<int> faultHits;
  std::vector<uint8_t> block;  // the page / block being received
  std::array<uint8_t, 4096> settingsBuffer;
  uint16_t recordAddress = 0;  // command 12: kept for the log only
  uint16_t recordLength = 0;
  // Bytes that go out one every 30-50 ms (Babble), and whether stray bytes
  // follow them for good (Trickle).
  std::deque<uint8_t> slowOut;
  bool trickling = false;
  int64_t slowDueNs = 0;
  uint32_t noiseState = 0x2545F491u;

  uint8_t NextNoise() {
    noiseState = noiseState * 1103515245u + 12345u;
    return static_cast<uint8_t>(noiseState >> 24);
  }
  int64_t NextSlowGapNs() { return (30 + NextNoise() % 21) * int64_t{1000000}; }
  bool SlowPending() const { return trickling || !slowOut.empty(); }

  void StartSlow() {
    if (!SlowPending()) slowDueNs = NowNs() + NextSlowGapNs();
  }

  // Sends the slow bytes that are due, one at a time.
  void EmitSlowDue() {
    while (SlowPending() && !stopping && masterFd >= 0 && NowNs() >= slowDueNs) {
      uint8_t byte = 0;
      if (!slowOut.empty()) {
        byte = slowOut.front();
        slowOut.pop_front();
      } else {
        byte = NextNoise();
      }
      const ssize_t w = write(masterFd, &byte, 1);
      if (w < 0 && errno == EINTR) continue;
      Log("~", &byte, 1);
      slowDueNs = NowNs() + NextSlowGapNs();
    }
  }

  int64_t ByteNs() const { return opt.baud ? static_cast<int64_t>(11) * 1000000000 / opt.baud : 0; }

  void Log(const char* dir, const uint8_t* bytes, size_t n, const std::string& note = {}) const {
    if (!opt.log) return;
    std::fprintf(stderr, "%s %s%s%s\n", dir, Hex(bytes, n).c_str(), note.empty() ? "" : "  ", note.c_str());
  }

  struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
  };

  void OpenPty() { Install(CreatePty()); }

  Pty CreatePty() {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
      int e = errno;
      close(m);
      throw std::runtime_error(std::string("pseudo-terminal setup: ") + std::strerror(e));
    }
    // Our own slave descriptor keeps the line up while the program closes its
    // side between steps, and carries the raw line settings meanwhile.
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
      int e = errno;
      close(m);
      throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(e));
    }
    termios t{};
    if (tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
    // A reply nobody reads must not block the device forever.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return {m, s, name};
  }

  void Install(const Pty& pty) {
    masterFd = pty.master;
    slaveFd = pty.slave;
    {
      std::lock_guard<std::mutex> lock(mu);
      portPath = pty.name;
    }
    if (!opt.linkPath.empty()) PointLink(pty.name);
  }

  void PointLink(const std::string& target) const {
    // Only a link may be replaced: a file or folder of that name belongs to
    // someone else, and losing it to a typo in a script is not acceptable.
    struct stat existing{};
    if (lstat(opt.linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
      throw std::runtime_error("link " + opt.linkPath + ": exists and is not a symbolic link; left as it is");
    }
    // Replace atomically so a program reopening through the link never sees it missing.
    std::string tmp = opt.linkPath + ".new" + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), opt.linkPath.c_str()) != 0) {
      int e = errno;
      unlink(tmp.c_str());
      throw std::runtime_error("link " + opt.linkPath + ": " + std::strerror(e));
    }
  }

  void ClosePty() {
    if (slaveFd >= 0) close(slaveFd);
    if (masterFd >= 0) close(masterFd);
    slaveFd = masterFd = -1;
    rx.clear();
    rxWire.clear();
  }

  // Waits on the wake descriptor only; false when asked to stop.
  bool Pause(int ms) {
    pollfd p{wakeFd, POLLIN, 0};
    int64_t until = NowNs() + static_cast<int64_t>(ms) * 1000000;
    while (!stopping) {
      int64_t left = (until - NowNs()) / 1000000;
      if (left <= 0) break;
      int r = poll(&p, 1, static_cast<int>(left));
      if (r > 0) break;
    }
    return !stopping;
  }

  // Writes bytes to the program; with pacing, byte i leaves no earlier than
  // firstDue + i byte times (each byte is due when it has crossed the line).
  void EmitAt(const uint8_t* bytes, size_t n, int64_t firstDue) {
    const int64_t byteNs = ByteNs();
    size_t i = 0;
    while (i < n && !stopping && masterFd >= 0) {
      size_t chunk = n - i;
      if (byteNs) {
        SleepUntil(firstDue + static_cast<int64_t>(i) * byteNs);
        chunk = 1;
      }
      ssize_t w = write(masterFd, bytes + i, chunk);
      if (w > 0) {
        i += static_cast<size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && errno == EAGAIN) {
        pollfd p{masterFd, POLLOUT, 0};
        if (poll(&p, 1, kWriteStallMs) <= 0) {
          if (opt.log) std::fprintf(stderr, "! %zu bytes dropped: nobody reads the port\n", n - i);
          return;
        }
      } else {
        return;
      }
    }
  }

  void NoteLineEvent(const char* event) {
    std::lock_guard<std::mutex> lock(mu);
    lineEvents.push_back(event);
  }

  static bool SameLine(const termios& a, const termios& b) {
    return a.c_cflag == b.c_cflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
  }

  // Opens of the slave node come from inotify; the line settings, which a
  // master reads as the slave's, are compared every millisecond, which no
  // program's open, set-up and close can slip between unseen.
  void StartWatching(const std::string& slavePath) {
    watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0 || inotify_add_watch(watchFd, slavePath.c_str(), IN_OPEN) < 0)
      throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    watchMasterFd = fcntl(masterFd, F_DUPFD_CLOEXEC, 0);
    termios first{};
    tcgetattr(watchMasterFd, &first);
    watcher = std::thread([this, first] {
      termios last = first;
      alignas(inotify_event) char events[4096];
      while (!stopping) {
        pollfd fds[2] = {{watchFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        poll(fds, 2, 1);
        for (;;) {
          const ssize_t n = read(watchFd, events, sizeof events);
          if (n <= 0) break;
          for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) NoteLineEvent("open");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
        termios now{};
        if (tcgetattr(watchMasterFd, &now) == 0 && !SameLine(now, last)) {
          NoteLineEvent("line");
          last = now;
        }
      }
    });
  }

  void StopWatching() {
    if (watcher.joinable()) watcher.join();
    if (watchFd >= 0) close(watchFd);
    if (watchMasterFd >= 0) close(watchMasterFd);
    watchFd = watchMasterFd = -1;
  }

  void Serve() {
    uint8_t buf[512];
    while (!stopping) {
      pollfd fds[2] = {{masterFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int timeout = -1;
      if (!rx.empty()) {
        int64_t idle = (NowNs() - lastRxNs) / 1000000;
        timeout = static_cast<int>(std::max<int64_t>(0, kIdleDropMs - idle));
      }
      if (SlowPending()) {
        const int slow = static_cast<int>(std::max<int64_t>(0, (slowDueNs - NowNs() + 999999) / 1000000));
        timeout = timeout < 0 ? slow : std::min(timeout, slow);
      }
      int r = poll(fds, 2, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping) break;
      EmitSlowDue();
      if (r == 0) {
        if (!rx.empty() && (NowNs() - lastRxNs) / 1000000 >= kIdleDropMs) DropStalePartial();
        Process();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        ssize_t n = read(masterFd, buf, sizeof buf);
        if (n > 0) Receive(buf, static_cast<size_t>(n));
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        // Should not happen while our slave is open; do not spin if it does.
        if (!Pause(10)) break;
      }
      Process();
    }
  }

  void Receive(const uint8_t* bytes, size_t n) {
    const int64_t now = NowNs();
    const int64_t byteNs = ByteNs();
    lastRxNs = now;
    const size_t first = rx.size();
    for (size_t i = 0; i < n; ++i) {
      rxLineFree = std::max(now, rxLineFree) + byteNs;
      rx.push_back(bytes[i]);
      rxWire.push_back(rxLineFree);
    }
    // The echo is the request's own signal on the line: each byte comes back
    // as it finishes crossing it (the bytes of one read cross back to back).
    if (opt.echo) EmitAt(bytes, n, rxWire[first]);
  }

  void Drop(size_t n) {
    if (opt.log) Log("x", rx.data(), n, "dropped");
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    rxWire.erase(rxWire.begin(), rxWire.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // After a silence the bytes still waiting for the rest of "their" frame are
  // noise: shed them one at a time until a whole frame (or nothing) is left.
  void DropStalePartial() {
    while (!rx.empty() && (rx[0] < kMinFrame || rx.size() < rx[0])) Drop(1);
  }

  void Process() {
    while (!rx.empty() && !stopping) {
      const size_t len = rx[0];
      if (len < kMinFrame) {
        Drop(1);
        continue;
      }
      if (rx.size() < len) return;
      if (!SumsToZero(rx.data(), len)) {
        Drop(1);
        continue;
      }
      Frame frame(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(len));
      const int64_t endOnLine = rxWire[len - 1];
      rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(len));
      rxWire.erase(rxWire.begin(), rxWire.begin() + static_cast<std::ptrdiff_t>(len));
      Handle(frame, endOnLine);
    }
  }

  bool Silent(uint8_t command) {
    std::lock_guard<std::mutex> lock(mu);
    if (!poweredOn) return true;
    if (identityPolls < opt.powerCyclePolls) {
      if (command == 1) ++identityPolls;
      return true;
    }
    return false;
  }

  const Fault* MatchFault(uint8_t command) {
    const Fault* hit = nullptr;
    for (size_t i = 0; i < opt.faults.size(); ++i) {
      const Fault& f = opt.faults[i];
      if (f.command >= 0 && f.command != command) continue;
      const int n = ++faultHits[i];
      const bool inRange = n >= f.fromRequest && (f.count == 0 || n < f.fromRequest + f.count);
      if (inRange && !hit) hit = &f;
    }
    return hit;
  }

  void Handle(const Frame& frame, int64_t endOnLine) {
    if (frame[1] != static_cast<uint8_t>(opt.address)) {
      Log(">", frame.data(), frame.size(), "other address");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(frame);
    }
    const uint8_t command = frame[4];
    if (opt.replugPauseMs > 0 && !replugged && command == 1) {
      // The operator's power switch on a device powered through its own USB port.
      replugged = true;
      Log(">", frame.data(), frame.size(), "unplugged");
      HangUp(opt.replugPauseMs);
      return;
    }
    if (Silent(command)) {
      Log(">", frame.data(), frame.size(), "device off");
      return;
    }
    const Fault* fault = MatchFault(command);
    const FaultKind kind = fault ? fault->kind : FaultKind::NoReply;
    Log(">", frame.data(), frame.size(), fault ? std::string("fault ") + KindName(kind) : std::string());

    if (fault && kind == FaultKind::NoReply) return;
    if (fault && kind == FaultKind::HangUp) {
      HangUp(fault->pauseMs > 0 ? fault->pauseMs : kHangUpMs);
      return;
    }
    if (fault && kind == FaultKind::Trickle) {
      StartSlow();
      trickling = true;
      return;
    }
    if (fault && kind == FaultKind::Babble) {
      StartSlow();
      slowOut.push_back(0xFF);
      slowOut.push_back(frame[1]);
      for (int i = 2; i < 255; ++i) slowOut.push_back(NextNoise());
      return;
    }

    Frame out;
    if (fault && kind == FaultKind::Busy) {
      out = BuildReply(frame[1], kBusy, {});
    } else {
      std::vector<uint8_t> data(frame.begin() + 5, frame.end() - 1);
      const bool forcedStatus = fault && kind == FaultKind::CommitStatus;
      Reply r = Execute(command, data, forcedStatus ? fault : nullptr);
      out = BuildReply(frame[1], r.status, r.data);
      if (fault && kind == FaultKind::BadChecksum) out.back() = static_cast<uint8_t>(out.back() + 1);
      if (fault && kind == FaultKind::CutShort) out.resize(out.size() / 2);
      if (fault && kind == FaultKind::Garbage) out.insert(out.begin(), std::begin(kGarbage), std::end(kGarbage));
    }
    Log("<", out.data(), out.size());
    // The reply cannot start before the request has left the line.
    EmitAt(out.data(), out.size(), std::max(endOnLine, NowNs()) + ByteNs());
  }

  void HangUp(int pauseMs) {
    // The link goes first, so nobody reopening during the dead time can reach
    // a stranger's terminal that reuses the old number.
    if (!opt.linkPath.empty()) {
      struct stat st{};
      if (lstat(opt.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(opt.linkPath.c_str());
    }
    // The next terminal is taken before the old one is let go: while the
    // program still holds the old one its number stays reserved, so the line
    // comes back under another name, as a re-plugged USB device does.
    Pty next;
    try {
      next = CreatePty();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    }
    ClosePty();
    if (opt.log) std::fprintf(stderr, "! line hung up\n");
    if (!Pause(pauseMs) || next.master < 0) {
      if (next.master >= 0) {
        close(next.slave);
        close(next.master);
      }
      return;
    }
    try {
      Install(next);
      if (opt.log) std::fprintf(stderr, "! line back on %s\n", PortPathLocked().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    }
  }

  std::string PortPathLocked() const {
    std::lock_guard<std::mutex> lock(mu);
    return portPath;
  }

  Reply Execute(uint8_t command, const std::vector<uint8_t>& d, const Fault* commitStatus) {
    switch (command) {
      case 1: return Identity();
      case 10: return Packet(d);
      case 20: return Commit(d, commitStatus);
      case 6: return {};
      default: break;
    }
    if (opt.address == 240 && command == 2) {
      std::lock_guard<std::mutex> lock(mu);
      erased = true;
      return {};
    }
    if (IsMainDialect(opt.address)) {
      switch (command) {
        case 5: return ReadSettingsBlock(d);
        case 4: return PutPiece(d);
        case 12: return OpenRecord(d);
        case 7: return StoreRecord(d);
        default: break;
      }
    }
    return {kUnknownCommand, {}};
  }

  Reply Identity() const {
    const uint8_t vLo = static_cast<uint8_t>(opt.version), vHi = static_cast<uint8_t>(opt.version >> 8);
    switch (opt.address) {
      case 240:
        return {kOk, {opt.typeByte, static_cast<uint8_t>(opt.chipType), static_cast<uint8_t>(opt.chipType >> 8)}};
      case 241: {
        // The loader skips a word and four bytes before the six header bytes.
        Reply r{kOk, {vLo, vHi, 0, 0, 0, 0}};
        r.data.insert(r.data.end(), opt.headerBytes.begin(), opt.headerBytes.end());
        return r;
      }
      default: return {kOk, {opt.typeByte, vLo, vHi}};
    }
  }

  Reply Packet(const std::vector<uint8_t>& d) {
    const size_t packets = transfer.block / transfer.packet;
    if (d.size() != 1 + transfer.packet || d[0] >= packets) return {kBadRequest, {}};
    std::copy(d.begin() + 1, d.end(), block.begin() + static_cast<std::ptrdiff_t>(d[0] * transfer.packet));
    return {};
  }

  Reply Commit(const std::vector<uint8_t>& d, const Fault* forced) {
    if (d.size() != transfer.addressBytes) return {kBadRequest, {}};
    const uint32_t address = Le(d, 0, transfer.addressBytes);
    const uint8_t a = forced ? forced->statusA : 0;
    const uint8_t b = forced ? forced->statusB : 0;
    if (!CommitFailed(a, b)) {
      std::lock_guard<std::mutex> lock(mu);
      program[address] = block;
    }
    if (!transfer.commitStatus) return {};
    return {kOk, {a, b}};
  }

  Reply ReadSettingsBlock(const std::vector<uint8_t>& d) const {
    if (d.size() != 2) return {kBadRequest, {}};
    const uint32_t n = Le(d, 0, 2);
    if (n >= kSettingsSize / 32) return {kBadRequest, {}};
    std::lock_guard<std::mutex> lock(mu);
    const auto from = settings.begin() + static_cast<std::ptrdiff_t>(n * 32);
    return {kOk, std::vector<uint8_t>(from, from + 32)};
  }

  Reply PutPiece(const std::vector<uint8_t>& d) {
    if (d.size() < 4) return {kBadRequest, {}};
    const size_t index = Le(d, 0, 2), count = Le(d, 2, 2);
    if (d.size() != 4 + count || index * 32 + count > settingsBuffer.size()) return {kBadRequest, {}};
    std::copy(d.begin() + 4, d.end(), settingsBuffer.begin() + static_cast<std::ptrdiff_t>(index * 32));
    return {};
  }

  Reply OpenRecord(const std::vector<uint8_t>& d) {
    if (d.size() != 4) return {kBadRequest, {}};
    recordAddress = static_cast<uint16_t>(Le(d, 0, 2));
    recordLength = static_cast<uint16_t>(Le(d, 2, 2));
    settingsBuffer.fill(0xFF);
    return {};
  }

  Reply StoreRecord(const std::vector<uint8_t>& d) {
    if (d.size() != 4) return {kBadRequest, {}};
    const size_t address = Le(d, 0, 2), length = Le(d, 2, 2);
    if (address < kSettingsSize) {
      const size_t n = std::min(length, kSettingsSize - address);
      std::lock_guard<std::mutex> lock(mu);
      std::copy(settingsBuffer.begin(), settingsBuffer.begin() + static_cast<std::ptrdiff_t>(n),
                settings.begin() + static_cast<std::ptrdiff_t>(address));
    }
    return {};
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  Impl& m = *impl_;
  if (m.started) throw std::runtime_error("simulator already started");
  if (!m.opt.settingsIn.empty()) {
    std::ifstream in(m.opt.settingsIn, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + m.opt.settingsIn);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > kSettingsSize)
      throw std::runtime_error(m.opt.settingsIn + " is longer than 4096 bytes");
    std::lock_guard<std::mutex> lock(m.mu);
    m.settings.fill(0x00);
    std::copy(bytes.begin(), bytes.end(), m.settings.begin());
  }
  m.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wakeFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  try {
    m.OpenPty();
  } catch (...) {
    close(m.wakeFd);
    m.wakeFd = -1;
    throw;
  }
  m.stopping = false;
  m.started = true;
  if (m.opt.watchLine) m.StartWatching(m.PortPathLocked());
  m.thread = std::thread([&m] { m.Serve(); });
}

void Simulator::Stop() {
  Impl& m = *impl_;
  if (!m.started) return;
  m.stopping = true;
  uint64_t one = 1;
  ssize_t ignored = write(m.wakeFd, &one, sizeof one);
  (void)ignored;
  if (m.thread.joinable()) m.thread.join();
  m.StopWatching();
  m.ClosePty();
  close(m.wakeFd);
  m.wakeFd = -1;
  if (!m.opt.linkPath.empty()) {
    struct stat st{};
    if (lstat(m.opt.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(m.opt.linkPath.c_str());
  }
  m.started = false;
}

std::string Simulator::PortPath() const { return impl_->PortPathLocked(); }

std::vector<std::string> Simulator::LineEvents() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lineEvents;
}

void Simulator::PowerOn() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->poweredOn = true;
}

std::vector<Frame> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::map<uint32_t, std::vector<uint8_t>> Simulator::ProgramMemory() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->program;
}

std::array<uint8_t, 4096> Simulator::SettingsMemory() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->settings;
}

void Simulator::SetSettingsMemory(const std::array<uint8_t, 4096>& memory) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->settings = memory;
}

bool Simulator::Erased() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->erased;
}

bool Simulator::SaveSettings(const std::string& path) const {
  const auto memory = SettingsMemory();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
  return static_cast<bool>(out.flush());
}

bool Simulator::SaveProgram(const std::string& path) const {
  const auto memory = ProgramMemory();
  std::vector<uint8_t> image;
  if (!memory.empty()) {
    const uint64_t low = memory.begin()->first;
    uint64_t high = low;
    for (const auto& [address, bytes] : memory) high = std::max<uint64_t>(high, address + bytes.size());
    if (high - low > kMaxProgramImage) return false;
    image.assign(static_cast<size_t>(high - low), 0xFF);
    for (const auto& [address, bytes] : memory)
      std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(address - low));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace sim
