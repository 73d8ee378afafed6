#pragma once
// FakeClock: a platform::Clock on virtual time. NowMs reads it, SleepMs and
// Advance move it forward at once, so deadlines, retries and pauses of the
// link run exactly and instantly in tests.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Clock.h"

namespace fwtest {

class FakeClock : public platform::Clock {
 public:
  // Virtual time starts at startMs; start near 0xFFFFFFFF to test the wrap.
  explicit FakeClock(uint32_t startMs = 1000) : now_(startMs) {}

  uint32_t NowMs() override { return now_; }
  // Advances virtual time by ms and records the sleep.
  void SleepMs(uint32_t ms) override;

  // Moves virtual time forward without recording a sleep (what a wait in the
  // OS does, see FakeSerialApi::WaitReadable).
  void Advance(uint32_t ms);

  struct Sleep {
    uint32_t atMs;  // when the sleep began
    uint32_t ms;
  };
  // Every SleepMs, in order.
  const std::vector<Sleep>& Sleeps() const { return sleeps_; }
  std::vector<uint32_t> SleepDurations() const;
  uint64_t TotalSleptMs() const;
  void ClearSleeps() { sleeps_.clear(); }

  // Called after every step of virtual time with the new time; lets a test
  // act at a given moment (plug a cable, press cancel, ...).
  std::function<void(uint32_t nowMs)> onAdvance;

 private:
  uint32_t now_;
  std::vector<Sleep> sleeps_;
};

}  // namespace fwtest
