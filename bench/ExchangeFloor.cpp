// ExchangeFloor: the bare exchange loop against the simulator.
#include "bench/ExchangeFloor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sim/LineClock.h"

namespace bench {

namespace {

// This is the bound on each single poll. When it runs out, WriteAll or ReadCount reports failure
// instead of waiting further.
constexpr int kAnswerWaitMs = 1000;  // far beyond any answer of an unpaced simulator

// Loops until every byte is written. When the non-blocking buffer is full (EAGAIN), it waits up to
// kAnswerWaitMs for the line to become writable. It retries after EINTR and gives up on any other
// error or on a write of zero bytes.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kAnswerWaitMs) <= 0) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Reads until `count` bytes have come; false when the line stays silent.
bool ReadCount(int fd, size_t count) {
  // The bytes read are counted and then discarded. The floor checks only how many arrived, not
  // what they contain.
  uint8_t buf[512];
  size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // A read of zero bytes, EAGAIN or EINTR all fall through to the poll below. Any other error
    // ends the wait.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kAnswerWaitMs) <= 0) return false;
  }
  return true;
}

}  // namespace

Result MeasureFloor(const std::string& name, const std::string& folder, const std::vector<std::string>& simArgs,
                    const LineTraffic& recorded, bool echo, uint32_t baud) {
  Result r;
  r.name = name;
  r.baud = baud;
  if (baud == 0) r.rate = "unpaced";
  r.reference = true;
  const std::string own = folder + "/floor";
  std::filesystem::create_directories(own);
  SimProcess sim(own, simArgs);
  // The port is non-blocking, so WriteAll and ReadCount do their waiting in poll().
  const int fd = open(sim.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    r.note = "cannot open " + sim.Port();
    return r;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  // Raw mode turns off the line discipline's echo and translation. Without it, the byte counts
  // would not match what the simulator sent.
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  // Timer slack is set to 1 ns so the absolute sleeps wake as close to their deadline as the
  // kernel allows. The old value is restored only if the read returned a positive value.
  const int oldSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  std::string problem;
  const double c0 = CpuSeconds();
  const int64_t t0 = sim::NowNs();
  int64_t answered = t0;
  for (size_t i = 0; i < recorded.frames.size() && problem.empty(); ++i) {
    const LineTraffic::Frame& f = recorded.frames[i];
    // The 2 ms pause is counted from the previous answer's arrival, and the first pause from t0.
    // In nanoseconds that is 0.002 × 1e9 = 2,000,000.
    sim::SleepUntil(answered + static_cast<int64_t>(kExchangePauseS * 1e9));
    if (!WriteAll(fd, f.request)) problem = "request " + std::to_string(i + 1) + " could not be written";
    // With echo, a 10-byte request with a 4-byte reply waits for 14 bytes; without echo, it waits
    // for 4.
    const size_t expected = (echo ? f.request.size() : 0) + static_cast<size_t>(f.replyBytes);
    if (problem.empty() && !ReadCount(fd, expected))
      problem = "request " + std::to_string(i + 1) + " was not answered";
    answered = sim::NowNs();
  }
  r.wall = static_cast<double>(sim::NowNs() - t0) / 1e9;
  r.cpu = CpuSeconds() - c0;
  if (oldSlack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(oldSlack), 0, 0, 0);
  close(fd);

  r.traffic = sim.Stop();
  r.lineLimit = LineLimit(r.traffic, baud);
  // The counts are compared only when the loop itself ran cleanly. A mismatch means the replay did
  // not reproduce the program's exchanges.
  if (problem.empty() && (r.traffic.requests != recorded.requests || r.traffic.replies != recorded.replies))
    problem = "the simulator heard " + std::to_string(r.traffic.requests) + " requests and answered " +
              std::to_string(r.traffic.replies) + ", the program's run " + std::to_string(recorded.requests) +
              " and " + std::to_string(recorded.replies);
  r.ok = problem.empty();
  r.note = problem;
  return r;
}

}  // namespace bench
