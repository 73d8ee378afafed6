#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform_test {
namespace {

// Each signal a session or a terminal sends to end a program reaches the
// event loop as a readable descriptor; the process lives on to close itself.
// In a child, so the test runner keeps its own handlers.
TEST(TerminationSignals, EachEndingSignalWakesTheLoopAndLeavesTheProcessAlive) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = platform::WatchTerminationSignals();
    if (fd < 0 || platform::WatchTerminationSignals() != fd) ::_exit(10);
    if (platform::TakeTerminationSignals(fd)) ::_exit(11);  // nothing came yet
    int code = 20;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      ::kill(::getpid(), signal);
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) ::_exit(code);
      if (!platform::TakeTerminationSignals(fd)) ::_exit(code + 1);
      if (platform::TakeTerminationSignals(fd)) ::_exit(code + 2);  // one signal, taken once
      code += 3;
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform_test
