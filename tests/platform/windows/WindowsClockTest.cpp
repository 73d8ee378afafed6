// The Windows clock's pauses on a fake timer: Sleep may wake early, or count
// in whole ticks, and a pause must still never come out short — the RS485
// turnaround before a request is one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/windows/PauseTimer.h"

namespace {

// wakeUs(ms): how long a Sleep(ms) really lasts on this fake.
class FakeTimer : public platform::PauseTimer {
 public:
  FakeTimer(uint64_t startUs, uint64_t (*wakeUs)(uint32_t)) : nowUs_(startUs), wakeUs_(wakeUs) {}
  uint64_t NowUs() override { return nowUs_; }
  void SleepMs(uint32_t ms) override {
    sleeps.push_back(ms);
    nowUs_ += wakeUs_(ms);
  }
  std::vector<uint32_t> sleeps;

 private:
  uint64_t nowUs_;
  uint64_t (*wakeUs_)(uint32_t);
};

struct TimerCase {
  const char* name;
  uint64_t startUs;  // the clock when the pause begins
  uint64_t (*wakeUs)(uint32_t);
};
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class PauseNeverShort : public ::testing::TestWithParam<TimerCase> {};

TEST_P(PauseNeverShort, TwoMillisecondsAreAtLeastTwo) {
  const TimerCase& c = GetParam();
  FakeTimer timer(c.startUs, c.wakeUs);
  platform::SleepAtLeast(timer, c.startUs, 2000);
  EXPECT_GE(timer.NowUs() - c.startUs, 2000u);
  EXPECT_LE(timer.NowUs() - c.startUs, 2000u + c.wakeUs(2)) << "sleeps again for what is left, and no more";
}

TEST_P(PauseNeverShort, FromAnEarlierMomentCountsFromThere) {
  const TimerCase& c = GetParam();
  FakeTimer timer(c.startUs, c.wakeUs);
  // The reply came 700 us ago: 1.3 ms are left of the turnaround.
  platform::SleepAtLeast(timer, c.startUs - 700, 2000);
  EXPECT_GE(timer.NowUs() - (c.startUs - 700), 2000u);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, PauseNeverShort,
    ::testing::Values(
        TimerCase{"Exact", 1000000, [](uint32_t ms) { return uint64_t{ms} * 1000u; }},
        // Woken almost a whole millisecond early, every time.
        TimerCase{"WakesEarly", 1000000, [](uint32_t ms) { return uint64_t{ms} * 1000u - 999u; }},
        // The pause starts 0.9 ms into a millisecond: a start read in whole
        // milliseconds would count that 0.9 ms as slept.
        TimerCase{"StartsLateInAMillisecond", 1000900, [](uint32_t ms) { return uint64_t{ms} * 1000u - 950u; }},
        // A timer that ends a Sleep at the next whole-millisecond tick.
        TimerCase{"WholeTicks", 1000900, [](uint32_t ms) { return uint64_t{ms} * 1000u - 900u; }},
        TimerCase{"Late", 1000000, [](uint32_t ms) { return uint64_t{ms} * 1000u + 1500u; }}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(PauseTimer, AStartAheadOfTheClockWaitsTheWholePause) {
  FakeTimer timer(5000, [](uint32_t ms) { return uint64_t{ms} * 1000u; });
  platform::SleepAtLeast(timer, 9000, 2000);
  EXPECT_EQ(timer.NowUs(), 7000u);
}

TEST(PauseTimer, APauseAlreadyOverDoesNotSleep) {
  FakeTimer timer(5000, [](uint32_t ms) { return uint64_t{ms} * 1000u; });
  platform::SleepAtLeast(timer, 2000, 2000);
  EXPECT_TRUE(timer.sleeps.empty());
}

}  // namespace
