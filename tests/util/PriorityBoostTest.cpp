// The boost of the process's priority on Linux: nice values and the
// real-time policy, per thread.
#include "util/PriorityBoost.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "platform/Priority.h"
#include "tests/support/SchedulingProbe.h"

namespace {

bool operator==(const platform::PriorityState& a, const platform::PriorityState& b) {
  return a.niceValue == b.niceValue && a.threadPolicy == b.threadPolicy && a.threadPriority == b.threadPriority;
}

TEST(Priority, BoostRaisesAsFarAsAllowedAndRestoreGoesBack) {
  const platform::PriorityState before = platform::ReadPriority();
  // What the system grants this process (everything as root, maybe nothing
  // in a confined container), asked of the OS directly, is what the boost
  // must reach.
  const fwtest::GrantedScheduling probe = fwtest::ProbeGrantedScheduling();
  ASSERT_TRUE(probe.known);
  platform::PriorityState granted = before;
  granted.niceValue = probe.lowestNice;
  if (probe.fifoPriority > 0) {
    granted.threadPolicy = SCHED_FIFO;
    granted.threadPriority = probe.fifoPriority;
  }

  fw::BoostPriority();
  const platform::PriorityState during = platform::ReadPriority();
  fw::RestorePriority();
  const platform::PriorityState after = platform::ReadPriority();

  EXPECT_TRUE(during == granted) << "nice " << during.niceValue << " policy " << during.threadPolicy;
  EXPECT_TRUE(after == before) << "nice " << after.niceValue << " policy " << after.threadPolicy;
}

// Stations raise and restore their own threads while others do the same: a
// thread gets back its own pair, not the one another thread saved last.
TEST(Priority, EachThreadRestoresThePairItSaved) {
  platform::PriorityState restored;
  platform::PriorityState own;
  std::thread first([&] {
    // Linux keeps a nice value per thread; raising it needs no privilege.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 3), 0);
    own = platform::ReadPriority();
    fw::BoostPriority();
    std::thread second([] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 7), 0);
      fw::BoostPriority();
      fw::RestorePriority();
    });
    second.join();
    fw::RestorePriority();
    restored = platform::ReadPriority();
  });
  first.join();
  EXPECT_EQ(own.niceValue, 3);
  EXPECT_TRUE(restored == own) << "nice " << restored.niceValue << " policy " << restored.threadPolicy;
}

}  // namespace
