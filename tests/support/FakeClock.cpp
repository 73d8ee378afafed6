/*
 * Every move of virtual time goes through Advance, whether it comes from a sleep, a nap or a wait
 * in the fakes. Advance counts the move against the budget and then calls the test's hook. Sleeps
 * are kept as records, and the duration and total queries are read from them.
 */
#include "tests/support/FakeClock.h"

#include <cstdio>
#include <cstdlib>

namespace fwtest {

void FakeClock::SleepMs(uint32_t ms) {
  sleeps_.push_back({now_, ms});
  Advance(ms);
}

// Any part of a millisecond is dropped: 1500 us advances 1 ms, and 999 us does not move time at
// all.
void FakeClock::NapUs(uint32_t us) {
  napsUs.push_back(us);
  Advance(us / 1000u);
}

void FakeClock::Advance(uint32_t ms) {
  now_ += ms;
  elapsed_ += ms;
  // elapsed_ counts only these advances and JumpTo never adds to it, so only real waits use up the
  // budget.
  if (elapsed_ > budgetMs) {
    StopRunaway("virtual time passed " + std::to_string(budgetMs) + " ms: a wait on the fake clock never ends");
  }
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

void StopRunaway(const std::string& what) {
  std::fprintf(stderr, "\nRUNAWAY WAIT: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fwtest
