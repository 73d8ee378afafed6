// LinePacing: the device's writes timed as a real line would carry them.
#include "sim/LinePacing.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sim {

namespace {
constexpr int kWriteStallMs = 100;  // nobody reads the slave: drop the rest
}  // namespace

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

LinePacing::LinePacing(uint32_t baud, const TrafficLog& log, const std::atomic<bool>& stopping)
    : baud_(baud), log_(log), stopping_(stopping) {}

int64_t LinePacing::ByteNs() const { return baud_ ? static_cast<int64_t>(11) * 1000000000 / baud_ : 0; }

void LinePacing::EmitAt(int fd, const uint8_t* bytes, size_t n, int64_t firstDue) {
  const int64_t byteNs = ByteNs();
  size_t i = 0;
  while (i < n && !stopping_ && fd >= 0) {
    size_t chunk = n - i;
    if (byteNs) {
      SleepUntil(firstDue + static_cast<int64_t>(i) * byteNs);
      chunk = 1;
    }
    ssize_t w = write(fd, bytes + i, chunk);
    if (w > 0) {
      i += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kWriteStallMs) <= 0) {
        if (log_.Enabled()) std::fprintf(stderr, "! %zu bytes dropped: nobody reads the port\n", n - i);
        return;
      }
    } else {
      return;
    }
  }
}

void LinePacing::StartBabble(uint8_t address) {
  StartSlow();
  slowOut_.push_back(0xFF);
  slowOut_.push_back(address);
  for (int i = 2; i < 255; ++i) slowOut_.push_back(NextNoise());
}

void LinePacing::StartTrickle() {
  StartSlow();
  trickling_ = true;
}

void LinePacing::EmitSlowDue(int fd) {
  while (SlowPending() && !stopping_ && fd >= 0 && NowNs() >= slowDueNs_) {
    uint8_t byte = 0;
    if (!slowOut_.empty()) {
      byte = slowOut_.front();
      slowOut_.pop_front();
    } else {
      byte = NextNoise();
    }
    const ssize_t w = write(fd, &byte, 1);
    if (w < 0 && errno == EINTR) continue;
    log_.Note("~", &byte, 1);
    slowDueNs_ = NowNs() + NextSlowGapNs();
  }
}

uint8_t LinePacing::NextNoise() {
  noiseState_ = noiseState_ * 1103515245u + 12345u;
  return static_cast<uint8_t>(noiseState_ >> 24);
}

int64_t LinePacing::NextSlowGapNs() { return (30 + NextNoise() % 21) * int64_t{1000000}; }

void LinePacing::StartSlow() {
  if (!SlowPending()) slowDueNs_ = NowNs() + NextSlowGapNs();
}

}  // namespace sim
