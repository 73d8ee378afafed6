// LineClock on Windows: the performance counter, and sleeps of whole
// milliseconds at the finest timer period. A byte time shorter than that
// comes out in bursts: a late wake-up finds the next bytes already due and
// sends them at once, so the rate stays the line's on average and nothing
// spins.
#include "sim/LineClock.h"

#include <windows.h>
#include <timeapi.h>

namespace sim {

namespace {

int64_t CounterFrequency() {
  LARGE_INTEGER f{};
  ::QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

}  // namespace

int64_t NowNs() {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER c{};
  ::QueryPerformanceCounter(&c);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return c.QuadPart / frequency * 1000000000 + c.QuadPart % frequency * 1000000000 / frequency;
}

void SleepUntil(int64_t deadlineNs) {
  static const bool finePeriod = ::timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)finePeriod;
  for (;;) {
    const int64_t left = deadlineNs - NowNs();
    if (left <= 0) return;
    ::Sleep(static_cast<DWORD>((left + 999999) / 1000000));
  }
}

}  // namespace sim
