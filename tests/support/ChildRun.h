#pragma once
// Runs a piece of a test in a forked child: the child reports by its exit
// status only. RunWithAlarm sets an alarm there, so that a call that would
// wait forever (an open of a FIFO, a lock never given back) fails the test
// instead of holding the whole run.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace fwtest {

// Results of a child besides the body's own (0..249).
constexpr int kCannotFork = 250;
constexpr int kChildKilled = 252;  // ended by a signal: a crash, or the alarm

// Waits for the child's end: its exit status, or kChildKilled.
inline int ChildResult(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kChildKilled;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildKilled;
}

// Runs `body` in a forked child that the alarm ends after `seconds`.
inline int RunWithAlarm(unsigned seconds, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return kCannotFork;
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  return ChildResult(child);
}

}  // namespace fwtest
