#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace platform_test {
namespace {

std::atomic<int> alarms{0};
void CountAlarm(int) { alarms.fetch_add(1); }

uint64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

TEST(SystemClock, FollowsTheMonotonicClockInMilliseconds) {
  platform::Clock& clock = platform::SystemClock();
  const uint64_t before = MonotonicMs();
  const uint32_t now = clock.NowMs();
  const uint64_t after = MonotonicMs();
  // Same time base, cut to 32 bits: it lies between two readings taken around it.
  EXPECT_LE(static_cast<uint32_t>(now - static_cast<uint32_t>(before)), static_cast<uint32_t>(after - before));
  EXPECT_EQ(&clock, &platform::SystemClock());
}

TEST(SystemClock, SleepIsNotCutShortBySignals) {
  struct sigaction action{};
  action.sa_handler = CountAlarm;  // no SA_RESTART: nanosleep sees EINTR
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval every5ms{{0, 5000}, {0, 5000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every5ms, nullptr), 0);

  platform::Clock& clock = platform::SystemClock();
  const uint32_t start = clock.NowMs();
  clock.SleepMs(60);
  const uint32_t slept = clock.NowMs() - start;

  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(alarms.load(), 0);
  EXPECT_GE(slept, 60u);
}

TEST(SystemClock, APauseFromAnEarlierMomentIsNeverShortAndKeepsNoTimeAlreadySpent) {
  platform::Clock& clock = platform::SystemClock();
  // Microseconds on the same base as the milliseconds.
  const uint64_t us = clock.NowUs();
  const uint32_t ms = clock.NowMs();
  EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(us / 1000u)), 1u);

  struct sigaction action{};
  action.sa_handler = CountAlarm;
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval every5ms{{0, 5000}, {0, 5000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every5ms, nullptr), 0);
  const int alarmsBefore = alarms.load();
  const uint64_t since = clock.NowUs();
  clock.SleepSinceUs(since, 30);
  const uint64_t slept = clock.NowUs() - since;
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(alarms.load(), alarmsBefore);
  EXPECT_GE(slept, 30000u);

  // A moment whose pause is long over costs no wait: a clock that paused
  // afresh would sit here 20 s, far beyond what any load explains.
  const uint64_t before = clock.NowUs();
  clock.SleepSinceUs(before - 40'000'000u, 20'000);
  EXPECT_LT(clock.NowUs() - before, 10'000'000u);
}

}  // namespace
}  // namespace platform_test
