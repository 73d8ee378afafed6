#include "util/SingleInstance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/FileSystem.h"
#include "tests/util/GuardElsewhere.h"
#include "util/ProgramFolder.h"

namespace {

// A lock name no other test run on this machine uses.
std::string UniqueName(const char* what) {
  static const unsigned run = std::random_device()();
  return std::string("fw-util-test-") + what + "-" + std::to_string(run);
}

TEST(JustOne, FirstCopyRunsAndASecondOneUnderTheSameNameEnds) {
  const std::string name = UniqueName("same");
  int terminateCalls = 0;
  {
    fw::SingleInstance first([&terminateCalls] { ++terminateCalls; }, name);
    EXPECT_TRUE(first.FOwnsMutex);
    EXPECT_FALSE(first.TerminateRequested());
    EXPECT_EQ(terminateCalls, 0);

    EXPECT_EQ(utiltest::GuardElsewhere(name), 1);
    EXPECT_EQ(utiltest::GuardElsewhere(UniqueName("other")), 0);
  }
  // The first copy has gone: a new start succeeds.
  EXPECT_EQ(utiltest::GuardElsewhere(name), 0);
}

TEST(JustOne, DefaultNameIsTheExecutablesFileName) {
  // The test program's own name; another copy of this test binary running
  // right now would make this fail, which the suite never does.
  fw::SingleInstance guard([] {});
  ASSERT_TRUE(guard.FOwnsMutex);
  EXPECT_EQ(utiltest::GuardElsewhere(platform::NameOf(fw::ExecutablePath())), 1);
}

}  // namespace
