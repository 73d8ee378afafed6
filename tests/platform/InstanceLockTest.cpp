#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/platform/FakeTree.h"

namespace platform_test {
namespace {

using platform::InstanceLock;

// Runs `body` in a forked child and returns its exit code (-1 when it did not
// exit normally). The child leaves with _exit so nothing of the test runner
// runs twice.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int AcquireInChild(const std::string& name) {
  return InChild([&] {
    InstanceLock lock;
    return lock.Acquire(name) ? 1 : 0;
  });
}

std::string UniqueName() {
  static int counter = 0;
  return "fwplatform-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Each case runs once with a runtime directory and once without one, since the
// lock lives in a different place in each.
class InstanceLockTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntimeDir_ = old != nullptr;
    if (hadRuntimeDir_) oldRuntimeDir_ = old;
    if (GetParam()) {
      ::setenv("XDG_RUNTIME_DIR", tree_.Root().c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void TearDown() override {
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    for (const std::string& path : made_) ::unlink(path.c_str());
  }

  std::string Name() {
    const std::string name = UniqueName();
    made_.push_back(GetParam() ? tree_.Root() + "/" + name + ".lock"
                               : "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock");
    return name;
  }
  std::string LockFileOf() const { return made_.back(); }

 private:
  FakeTree tree_;
  bool hadRuntimeDir_ = false;
  std::string oldRuntimeDir_;
  std::vector<std::string> made_;
};

TEST_P(InstanceLockTest, SecondAcquireFailsWhileHeldAndSucceedsAfterRelease) {
  const std::string name = Name();
  InstanceLock lock;
  ASSERT_TRUE(lock.Acquire(name));
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(::access(LockFileOf().c_str(), F_OK), 0) << LockFileOf();

  EXPECT_EQ(AcquireInChild(name), 0);
  InstanceLock sameProcess;
  EXPECT_FALSE(sameProcess.Acquire(name));
  EXPECT_FALSE(sameProcess.Held());
  // Another name is another lock.
  EXPECT_EQ(AcquireInChild(Name()), 1);

  lock.Release();
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(AcquireInChild(name), 1);
}

TEST_P(InstanceLockTest, DyingHolderLeavesNothingBehind) {
  const std::string name = Name();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    InstanceLock lock;
    const char got = lock.Acquire(name) ? 'y' : 'n';
    if (::write(ready[1], &got, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(got, 'y');

  InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(name));

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(lock.Acquire(name));
}

INSTANTIATE_TEST_SUITE_P(Places, InstanceLockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RuntimeDir" : "Tmp";
                         });

TEST(InstanceLock, UnwritableRuntimeDirFallsBackToTmp) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/proc/no-such-runtime-dir", 1);
  const std::string name = UniqueName();
  const std::string fallback = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
  {
    InstanceLock lock;
    EXPECT_TRUE(lock.Acquire(name));
    EXPECT_EQ(::access(fallback.c_str(), F_OK), 0);
  }
  ::unlink(fallback.c_str());
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace platform_test
