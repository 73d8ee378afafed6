#include "platform/Priority.h"
#include "tests/support/SchedulingProbe.h"

#include <ostream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

void PrintTo(const StartCase& c, std::ostream* os) { *os << "nice " << c.nice << ", policy " << c.policy; }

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

  const fwtest::GrantedScheduling granted = fwtest::ProbeGrantedScheduling();
  ASSERT_TRUE(granted.known);

  RaiseToRealtime();
  const PriorityState raised = ReadPriority();
  SetPriority(saved);  // at once: a SCHED_FIFO stretch must stay tiny

  ExpectSame(ReadPriority(), saved);
  // The raise takes all the OS grants here, found out apart from it: with
  // CAP_SYS_NICE (root) nice -20 and SCHED_FIFO at the top.
  EXPECT_EQ(raised.niceValue, granted.lowestNice);
  if (granted.fifoPriority > 0) {
    EXPECT_EQ(raised.threadPolicy, SCHED_FIFO);
    EXPECT_EQ(raised.threadPriority, granted.fifoPriority);
  } else {
    EXPECT_EQ(raised.threadPolicy, saved.threadPolicy) << "a refused raise leaves the policy";
  }
  if (::geteuid() == 0) {
    EXPECT_EQ(granted.lowestNice, -20);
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

// A user without CAP_SYS_NICE whose limits allow part of the raise gets that
// part. Needs root to set the limits up and then drop the privilege, so the
// check runs in a child process.
TEST(PriorityLimits, UnprivilegedRaiseTakesWhatTheLimitsAllow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to grant the limits";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit nice{25, 25};  // nice down to -5
    const rlimit rt{10, 10};
    if (::setrlimit(RLIMIT_NICE, &nice) != 0 || ::setrlimit(RLIMIT_RTPRIO, &rt) != 0) ::_exit(10);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(11);
    RaiseToRealtime();
    const PriorityState raised = ReadPriority();
    if (raised.niceValue != -5) ::_exit(12);
    if (raised.threadPolicy != SCHED_FIFO || raised.threadPriority != 10) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "the limits cannot be raised here (no CAP_SYS_RESOURCE)";
  // 12: nice not lowered to the limit; 13: no real-time at the allowed level.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace platform_test
