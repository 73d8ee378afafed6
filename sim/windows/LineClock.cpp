// LineClock on Windows: the performance counter, and a sleep that hands the
// bulk of the wait to the scheduler and spins through the last millisecond,
// since Sleep alone cannot hit a byte time of a millisecond or less.
#include "sim/LineClock.h"

#include <windows.h>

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
  for (;;) {
    const int64_t left = deadlineNs - NowNs();
    if (left <= 0) return;
    if (left > 2000000) {
      ::Sleep(static_cast<DWORD>(left / 1000000 - 1));
    } else {
      ::SwitchToThread();
    }
  }
}

}  // namespace sim
