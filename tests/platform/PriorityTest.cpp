#include "platform/Priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform_test {
namespace {

using platform::PriorityState;
using platform::RaiseToRealtime;
using platform::ReadPriority;
using platform::SetPriority;

void ExpectSame(const PriorityState& actual, const PriorityState& expected) {
  EXPECT_EQ(actual.niceValue, expected.niceValue);
  EXPECT_EQ(actual.threadPolicy, expected.threadPolicy);
  EXPECT_EQ(actual.threadPriority, expected.threadPriority);
}

struct StartCase {
  int nice;
  int policy;
};

class PriorityRoundTrip : public ::testing::TestWithParam<StartCase> {
 protected:
  // Whatever a case does, the test process goes back to how it started.
  void SetUp() override { original_ = ReadPriority(); }
  void TearDown() override { SetPriority(original_); }

 private:
  PriorityState original_;
};

TEST_P(PriorityRoundTrip, RestoreReturnsExactlyToTheSavedPair) {
  // Start from a pair that is not the default, so that a restore to fixed
  // values would show. Both are allowed without privileges.
  ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, GetParam().nice), 0);
  sched_param param{};
  ASSERT_EQ(::pthread_setschedparam(::pthread_self(), GetParam().policy, &param), 0);
  const PriorityState saved = ReadPriority();
  ASSERT_EQ(saved.niceValue, GetParam().nice);
  ASSERT_EQ(saved.threadPolicy, GetParam().policy);

  RaiseToRealtime();
  const PriorityState raised = ReadPriority();
  SetPriority(saved);  // at once: a SCHED_FIFO stretch must stay tiny

  ExpectSame(ReadPriority(), saved);
  // Where the OS grants it (root, CAP_SYS_NICE) the raise is the full one.
  if (raised.threadPolicy == SCHED_FIFO) {
    EXPECT_EQ(raised.threadPriority, ::sched_get_priority_max(SCHED_FIFO));
  }
  if (::geteuid() == 0) {
    EXPECT_EQ(raised.niceValue, -20);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, PriorityRoundTrip,
                         ::testing::Values(StartCase{3, SCHED_OTHER}, StartCase{7, SCHED_BATCH},
                                           StartCase{0, SCHED_IDLE}));

TEST(Priority, ReadShowsWhatTheOsHolds) {
  const PriorityState original = ReadPriority();
  ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 5), 0);
  const PriorityState now = ReadPriority();
  SetPriority(original);

  EXPECT_EQ(now.niceValue, 5);
  int policy = -1;
  sched_param param{};
  ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
  EXPECT_EQ(now.threadPolicy, policy);
  EXPECT_EQ(now.threadPriority, param.sched_priority);
}

}  // namespace
}  // namespace platform_test
