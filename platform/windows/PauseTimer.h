#pragma once
// Pauses on the Windows timer that are never short. Sleep counts in whole
// timer ticks and may wake before the performance counter says the time is
// up, and a start read in whole milliseconds loses up to one of them; so a
// pause is measured in microseconds from its start and slept again for what
// is left. Internal to the Windows clock; OS-free so that a fake timer can
// drive it.
#include <cstdint>

namespace platform {

class PauseTimer {
 public:
  virtual ~PauseTimer() = default;
  // Monotonic microseconds.
  virtual uint64_t NowUs() = 0;
  // Blocks about ms milliseconds; may return early or late.
  virtual void SleepMs(uint32_t ms) = 0;
};

// Returns once pauseUs have passed since sinceUs (a NowUs reading); at once
// when they already have. A reading ahead of now waits the whole pause.
void SleepAtLeast(PauseTimer& timer, uint64_t sinceUs, uint64_t pauseUs);

}  // namespace platform
