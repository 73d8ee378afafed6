#pragma once
// Millisecond time base of the link. Protocol code never reads the OS clock
// directly: it takes a Clock so that tests can run deadlines and pauses on a
// fake clock, exactly and instantly.
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, unsigned 32-bit (wraps like a tick counter).
  virtual uint32_t NowMs() = 0;
  // Blocks the calling thread for ms milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;
};

// The process's real clock: CLOCK_MONOTONIC and nanosleep on Linux, the
// performance counter and Sleep on Windows.
Clock& SystemClock();

// The calendar time of t in the user's time zone (the thread-safe localtime
// of each OS).
std::tm LocalCalendarTime(std::time_t t);

}  // namespace platform
