#pragma once
// What the OS lets this process do to its own scheduling, found out by
// asking the OS directly rather than through the code under test: a test of
// the priority raise then requires exactly what the machine grants, instead
// of accepting whatever the raise happened to reach.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace fwtest {

struct GrantedScheduling {
  bool known = false;    // false: the probe itself failed (no fork, no pipe)
  int lowestNice = 0;    // the lowest nice value the calling thread may take
  int fifoPriority = 0;  // the highest SCHED_FIFO priority it may take; 0: none
};

// Tries every nice value from -20 up and every SCHED_FIFO priority from the
// top down, in a forked child, so the caller's own priority is untouched.
inline GrantedScheduling ProbeGrantedScheduling() {
  GrantedScheduling granted;
  int fds[2];
  if (::pipe(fds) != 0) return granted;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return granted;
  }
  if (child == 0) {
    ::close(fds[0]);
    GrantedScheduling found;
    found.known = true;
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    found.lowestNice = current;
    for (int nice = -20; nice < current; ++nice) {
      if (::setpriority(PRIO_PROCESS, 0, nice) == 0) {
        found.lowestNice = nice;
        break;
      }
    }
    for (int priority = ::sched_get_priority_max(SCHED_FIFO); priority >= 1; --priority) {
      sched_param param{};
      param.sched_priority = priority;
      if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
        found.fifoPriority = priority;
        break;
      }
    }
    const bool sent = ::write(fds[1], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  GrantedScheduling received;
  const bool read = ::read(fds[0], &received, sizeof received) == static_cast<ssize_t>(sizeof received);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (read) granted = received;
  return granted;
}

}  // namespace fwtest
