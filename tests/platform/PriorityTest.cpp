#include "platform/Priority.h"
#include "tests/support/SchedulingProbe.h"
#include "tests/support/Unprivileged.h"

#include <algorithm>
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

// A user without CAP_SYS_NICE gets the part of the raise that RLIMIT_NICE and
// RLIMIT_RTPRIO allow, and no more. The limits are only ever lowered (nice
// down to -5, real-time priority 10, or the hard limits in force when they are
// lower: raising a hard limit needs CAP_SYS_RESOURCE, which a container may
// lack), in a child that starts at nice 10 and then gives up root, so the
// test process keeps its own limits.
namespace {

// Exit statuses of the child besides 0.
constexpr int kSetupFailed = 10;
constexpr int kProbeFailed = 11;
constexpr int kNiceDiffers = 12;
constexpr int kPolicyDiffers = 13;
constexpr int kOsGrantsOtherwise = 14;

rlim_t LowerTo(int resource, rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return RLIM_INFINITY;
  const rlim_t value = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
  limit.rlim_cur = limit.rlim_max = value;
  return ::setrlimit(resource, &limit) == 0 ? value : RLIM_INFINITY;
}

}  // namespace

TEST(PriorityLimits, UnprivilegedRaiseTakesWhatTheLimitsAllow) {
  constexpr int kStartNice = 10;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setpriority(PRIO_PROCESS, 0, kStartNice) != 0) ::_exit(kSetupFailed);
    const rlim_t niceLimit = LowerTo(RLIMIT_NICE, 25);
    const rlim_t rtLimit = LowerTo(RLIMIT_RTPRIO, 10);
    if (niceLimit == RLIM_INFINITY || rtLimit == RLIM_INFINITY) ::_exit(kSetupFailed);
    ::_exit(fwtest::RunUnprivileged([&] {
      // What the limits say: nice down to 20 - RLIMIT_NICE, SCHED_FIFO up to
      // RLIMIT_RTPRIO; and the OS, asked apart from the code under test,
      // must agree.
      const int lowestNice = std::min(kStartNice, 20 - static_cast<int>(niceLimit));
      const int fifo = std::min(static_cast<int>(rtLimit), ::sched_get_priority_max(SCHED_FIFO));
      const fwtest::GrantedScheduling granted = fwtest::ProbeGrantedScheduling();
      if (!granted.known) return kProbeFailed;
      if (granted.lowestNice != lowestNice || granted.fifoPriority != fifo) return kOsGrantsOtherwise;
      RaiseToRealtime();
      const PriorityState raised = ReadPriority();
      if (raised.niceValue != lowestNice) return kNiceDiffers;
      const bool policyRight = fifo > 0 ? raised.threadPolicy == SCHED_FIFO && raised.threadPriority == fifo
                                        : raised.threadPolicy == SCHED_OTHER;
      return policyRight ? 0 : kPolicyDiffers;
    }));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup, 11: probe, 12: nice, 13: policy, 14: the OS grants otherwise, "
                                       "251: privileges not dropped";
}

}  // namespace platform_test
