#include "util/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "util/Helpers.h"

namespace {

// A lock name no other test run on this machine uses.
std::string UniqueName(const char* what) {
  return std::string("fw-util-test-") + what + "-" + std::to_string(::getpid());
}

// What a guard does in another process: 1 when it asked to terminate, 0 when
// it took the lock, -1 when the child went wrong.
int GuardInAnotherProcess(const std::string& name) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::alarm(10);  // never outlive a stuck test
    int terminateCalls = 0;
    fw::TJustOne guard([&terminateCalls] { ++terminateCalls; }, name);
    const bool consistent = (terminateCalls == 1) == guard.TerminateRequested() &&
                            guard.FOwnsMutex == !guard.TerminateRequested() && terminateCalls <= 1;
    ::_exit(consistent ? (guard.TerminateRequested() ? 1 : 0) : 2);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code <= 1 ? code : -1;
}

TEST(JustOne, FirstCopyRunsAndASecondOneUnderTheSameNameEnds) {
  const std::string name = UniqueName("same");
  int terminateCalls = 0;
  {
    fw::TJustOne first([&terminateCalls] { ++terminateCalls; }, name);
    EXPECT_TRUE(first.FOwnsMutex);
    EXPECT_FALSE(first.TerminateRequested());
    EXPECT_EQ(terminateCalls, 0);

    EXPECT_EQ(GuardInAnotherProcess(name), 1);
    EXPECT_EQ(GuardInAnotherProcess(UniqueName("other")), 0);
  }
  // The first copy has gone: a new start succeeds.
  EXPECT_EQ(GuardInAnotherProcess(name), 0);
}

TEST(JustOne, DefaultNameIsTheExecutablesFileName) {
  // The test program's own name; another copy of this test binary running
  // right now would make this fail, which the suite never does.
  fw::TJustOne guard([] {});
  ASSERT_TRUE(guard.FOwnsMutex);
  const std::string path = fw::ExecutablePath();
  EXPECT_EQ(GuardInAnotherProcess(path.substr(path.rfind('/') + 1)), 1);
}

}  // namespace
