#pragma once
// LineClock: the simulator's clock for the timing of its line, monotonic
// nanoseconds; one file per OS (sim/linux/LineClock.cpp, sim/windows/LineClock.cpp).
#include <cstdint>

namespace sim {

int64_t NowNs();
// Returns at `deadlineNs` of NowNs() or just after it; at once for a past one.
void SleepUntil(int64_t deadlineNs);

}  // namespace sim
