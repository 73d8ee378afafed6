#include <windows.h>
#include <timeapi.h>

#include "platform/Clock.h"
#include <time.h>
#include "platform/LocalTime.h"

namespace platform {
namespace {

// GetTickCount64 moves in steps of the timer tick (15.6 ms by default), too
// coarse for the link's inter-byte deadlines; the performance counter is
// monotonic and fine-grained on every Windows since Vista.
class PerformanceCounterClock final : public Clock {
 public:
  PerformanceCounterClock() {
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
    const uint64_t pauseUs = static_cast<uint64_t>(ms) * 1000u;
    for (;;) {
      const uint64_t now = NowUs();
      const uint64_t passedUs = now >= sinceUs ? now - sinceUs : 0;
      if (passedUs >= pauseUs) return;
      ::Sleep(static_cast<DWORD>((pauseUs - passedUs + 999u) / 1000u));
    }
  }

  void SleepMs(uint32_t ms) override {
    // Sleep rounds to the timer tick and may wake a little before the
    // performance counter says the time is up; sleep again for what is left,
    // so a pause is never short.
    const uint32_t start = NowMs();
    for (;;) {
      const uint32_t slept = NowMs() - start;
      if (slept >= ms) return;
      ::Sleep(ms - slept);
    }
  }

 private:
  uint64_t frequency_ = 1;
};

}  // namespace

Clock& SystemClock() {
  static PerformanceCounterClock clock;
  return clock;
}

std::tm LocalCalendarTime(std::time_t t) {
  std::tm parts{};
  localtime_s(&parts, &t);
  return parts;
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
