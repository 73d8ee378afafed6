#include "tests/support/FakeClock.h"

namespace fwtest {

void FakeClock::SleepMs(uint32_t ms) {
  sleeps_.push_back({now_, ms});
  Advance(ms);
}

void FakeClock::Advance(uint32_t ms) {
  now_ += ms;
  if (onAdvance) onAdvance(now_);
}

std::vector<uint32_t> FakeClock::SleepDurations() const {
  std::vector<uint32_t> out;
  out.reserve(sleeps_.size());
  for (const Sleep& s : sleeps_) out.push_back(s.ms);
  return out;
}

uint64_t FakeClock::TotalSleptMs() const {
  uint64_t total = 0;
  for (const Sleep& s : sleeps_) total += s.ms;
  return total;
}

}  // namespace fwtest
