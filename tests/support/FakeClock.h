#pragma once
// FakeClock: a platform::Clock on virtual time. NowMs reads it, SleepMs and
// Advance move it forward at once, so deadlines, retries and pauses of the
// link run exactly and instantly in tests.
//
// Virtual time is cheap, so a wait that never ends (a reply check that
// refuses every frame, a wait loop without its exit) would run on for ever
// and grow the fakes' logs without bound. Past `budgetMs` of virtual time
// the clock stops the test process with a message saying so (StopRunaway).
#include <cstdint>
#include <functional>
#include <string>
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

  // Naps move virtual time by their whole milliseconds, as a wait in the OS
  // does, and are recorded apart from the sleeps.
  void NapUs(uint32_t us) override;
  std::vector<uint32_t> napsUs;

  // Moves virtual time forward without recording a sleep (what a wait in the
  // OS does, see FakeSerialApi::Read).
  void Advance(uint32_t ms);

  // Sets virtual time without waiting (a start near the wrap in a fixture
  // whose clock already exists); counts against no budget, runs no hook.
  void JumpTo(uint32_t nowMs) { now_ = nowMs; }

  struct Sleep {
    uint32_t atMs;  // when the sleep began
    uint32_t ms;
  };
  // Every SleepMs, in order.
  const std::vector<Sleep>& Sleeps() const { return sleeps_; }
  std::vector<uint32_t> SleepDurations() const;
  uint64_t TotalSleptMs() const;
  void ClearSleeps() { sleeps_.clear(); }

  // Virtual time a test may use up; one hour is far beyond any step's own
  // deadlines, and is still run through in a second or two.
  static constexpr uint64_t kDefaultBudgetMs = 60ull * 60 * 1000;
  uint64_t budgetMs = kDefaultBudgetMs;
  uint64_t ElapsedMs() const { return elapsed_; }

  // Called after every step of virtual time with the new time; lets a test
  // act at a given moment (plug a cable, press cancel, ...).
  std::function<void(uint32_t nowMs)> onAdvance;

 private:
  uint32_t now_;
  uint64_t elapsed_ = 0;
  std::vector<Sleep> sleeps_;
};

// Ends the test process at once with `what` on stderr: a fake found a wait
// that would never end. An exception could be caught by the very loop that
// runs away, so the process is ended instead (each test runs in a process
// of its own under ctest).
[[noreturn]] void StopRunaway(const std::string& what);

}  // namespace fwtest
