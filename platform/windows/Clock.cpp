#include <windows.h>
#include <timeapi.h>

#include "platform/Clock.h"
#include "platform/windows/PauseTimer.h"
#include <time.h>
#include "platform/LocalTime.h"

namespace platform {
namespace {

// GetTickCount64 moves in steps of the timer tick (15.6 ms by default), too
// coarse for the link's inter-byte deadlines; the performance counter is
// monotonic and fine-grained on every Windows since Vista.
class PerformanceCounterClock final : public Clock {
 public:
  PerformanceCounterClock() : timer_(*this) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
    // The link's pauses are a few milliseconds; at the default 15.6 ms tick
    // every one of them would last a whole tick.
    ::timeBeginPeriod(1);
  }

  uint32_t NowMs() override {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // Split so that ticks * 1000 cannot overflow however long the machine runs.
    const uint64_t ms = ticks / frequency_ * 1000u + ticks % frequency_ * 1000u / frequency_;
    // Truncation to 32 bits is intended: deadlines are computed in wrapping
    // unsigned arithmetic, like a tick counter.
    return static_cast<uint32_t>(ms);
  }

  uint64_t NowUs() override {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    return ticks / frequency_ * 1000000u + ticks % frequency_ * 1000000u / frequency_;
  }

  void SleepSinceUs(uint64_t sinceUs, uint32_t ms) override {
    SleepAtLeast(timer_, sinceUs, static_cast<uint64_t>(ms) * 1000u);
  }

  void SleepMs(uint32_t ms) override {
    // From a microsecond start: one read in whole milliseconds may already
    // be most of one late, and the pause would come out that much short.
    SleepAtLeast(timer_, NowUs(), static_cast<uint64_t>(ms) * 1000u);
  }

 private:
  class SystemTimer final : public PauseTimer {
   public:
    explicit SystemTimer(PerformanceCounterClock& clock) : clock_(clock) {}
    uint64_t NowUs() override { return clock_.NowUs(); }
    void SleepMs(uint32_t ms) override { ::Sleep(ms); }

   private:
    PerformanceCounterClock& clock_;
  };

  uint64_t frequency_ = 1;
  SystemTimer timer_;
};

}  // namespace

Clock& SystemClock() {
  static PerformanceCounterClock clock;
  return clock;
}

std::tm LocalTime(std::time_t when, long* offsetSeconds) {
  std::tm local{};
  ::localtime_s(&local, &when);
  if (offsetSeconds) {
    // The local fields read as if they were UTC, less the instant itself.
    std::tm fields = local;
    const std::time_t asUtc = ::_mkgmtime(&fields);
    *offsetSeconds = asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - when);
  }
  return local;
}

}  // namespace platform
