#pragma once
// Millisecond time base of the link. Protocol code never reads the OS clock
// directly: it takes a Clock so that tests can run deadlines and pauses on a
// fake clock, exactly and instantly.
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, unsigned 32-bit (wraps like a tick counter).
  virtual uint32_t NowMs() = 0;
  // Blocks the calling thread for ms milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;

  // Monotonic microseconds, for a pause counted from an earlier moment.
  // The default follows NowMs (and wraps with it); the system clocks count
  // on a finer scale.
  virtual uint64_t NowUs() { return static_cast<uint64_t>(NowMs()) * 1000u; }
  // Blocks until ms milliseconds have passed since sinceUs (a NowUs
  // reading); returns at once when they already have. A reading that lies
  // ahead of NowUs (a wrapped counter) waits the whole pause: a pause may
  // come out long, never short.
  virtual void SleepSinceUs(uint64_t sinceUs, uint32_t ms);
  // A short wait while a frame's bytes cross the line, so that they are
  // taken in one wake-up rather than one each: may come out short (the
  // caller reads again after it), never long. The default sleeps the whole
  // milliseconds in it.
  virtual void NapUs(uint32_t us) {
    if (us >= 1000u) SleepMs(us / 1000u);
  }
};

inline void Clock::SleepSinceUs(uint64_t sinceUs, uint32_t ms) {
  const uint64_t now = NowUs();
  const uint64_t passedUs = now >= sinceUs ? now - sinceUs : 0;
  const uint64_t pauseUs = static_cast<uint64_t>(ms) * 1000u;
  if (passedUs >= pauseUs) return;
  SleepMs(static_cast<uint32_t>((pauseUs - passedUs + 999u) / 1000u));
}

// The process's real clock: CLOCK_MONOTONIC and nanosleep on Linux, the
// performance counter and Sleep on Windows.
Clock& SystemClock();


}  // namespace platform
