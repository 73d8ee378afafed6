#include "platform/Clock.h"

#include <cerrno>
#include <ctime>
#include "platform/LocalTime.h"

namespace platform {
namespace {

class MonotonicClock final : public Clock {
 public:
  uint32_t NowMs() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncation to 32 bits is intended: the link's deadlines are computed in
    // wrapping unsigned arithmetic, like a tick counter.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  void SleepMs(uint32_t ms) override {
    timespec request{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    timespec remaining{};
    // A signal (a debugger, SIGCHLD) must not cut a protocol pause short.
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
  }
};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

std::tm LocalCalendarTime(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}


std::tm LocalTime(std::time_t when, long* offsetSeconds) {
  std::tm local{};
  ::localtime_r(&when, &local);
  if (offsetSeconds) *offsetSeconds = local.tm_gmtoff;
  return local;
}

}  // namespace platform
