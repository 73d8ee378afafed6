#include "platform/Clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>
#include "platform/LocalTime.h"

namespace platform {
namespace {

// A thread's sleeps may overrun by its timer slack, 50 µs by default: a
// quarter of the time the link has between a reply and its next request on
// a fast line, where the protocol's own pause is 2 ms. A microsecond of
// slack costs nothing at one pause per exchange.
void TightenTimerSlack() {
  thread_local bool tightened = false;
  if (tightened) return;
  tightened = true;
  // Refused, the default slack stays: sleeps merely overrun a little.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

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
    TightenTimerSlack();
    timespec request{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    timespec remaining{};
    // A signal (a debugger, SIGCHLD) must not cut a protocol pause short.
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
  }

  void NapUs(uint32_t us) override {
    TightenTimerSlack();
    // A signal only shortens a nap, which the caller allows for.
    const timespec request{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    ::nanosleep(&request, nullptr);
  }

  uint64_t NowUs() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  }

  void SleepSinceUs(uint64_t sinceUs, uint32_t ms) override {
    TightenTimerSlack();
    // An absolute deadline: what ran since sinceUs (reading the reply,
    // bookkeeping) comes out of the pause instead of adding to it, and a
    // signal cannot stretch it.
    const uint64_t endUs = sinceUs + static_cast<uint64_t>(ms) * 1000u;
    const timespec end{static_cast<time_t>(endUs / 1000000u), static_cast<long>(endUs % 1000000u) * 1000L};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

std::tm LocalTime(std::time_t when, long* offsetSeconds) {
  std::tm local{};
  ::localtime_r(&when, &local);
  if (offsetSeconds) *offsetSeconds = local.tm_gmtoff;
  return local;
}

}  // namespace platform
