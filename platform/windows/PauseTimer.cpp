#include "platform/windows/PauseTimer.h"

namespace platform {

void SleepAtLeast(PauseTimer& timer, uint64_t sinceUs, uint64_t pauseUs) {
  const uint64_t first = timer.NowUs();
  // A start that lies ahead (a counter read on another core) counts from now.
  const uint64_t start = first >= sinceUs ? sinceUs : first;
  for (;;) {
    const uint64_t now = timer.NowUs();
    const uint64_t passedUs = now >= start ? now - start : 0;
    if (passedUs >= pauseUs) return;
    timer.SleepMs(static_cast<uint32_t>((pauseUs - passedUs + 999u) / 1000u));
  }
}

}  // namespace platform
