#include "platform/Priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>

namespace platform {

// Linux keeps the nice value per thread, so PRIO_PROCESS with who = 0 moves
// the calling thread only. That is the thread doing the serial I/O, which is
// all the boost is for.

PriorityState ReadPriority() {
  PriorityState state;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  // -1 is a legal nice value; only errno tells a failure apart.
  if (!(nice == -1 && errno != 0)) state.niceValue = nice;
  int policy = SCHED_OTHER;
  sched_param param{};
  if (::pthread_getschedparam(::pthread_self(), &policy, &param) == 0) {
    state.threadPolicy = policy;
    state.threadPriority = param.sched_priority;
  }
  return state;
}

void RaiseToRealtime() {
  // Without CAP_SYS_NICE (or a matching RLIMIT_NICE / RLIMIT_RTPRIO) either
  // call is refused; the other still applies, and neither is reported.
  ::setpriority(PRIO_PROCESS, 0, -20);
  sched_param param{};
  param.sched_priority = ::sched_get_priority_max(SCHED_FIFO);
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

void SetPriority(const PriorityState& saved) {
  sched_param param{};
  param.sched_priority = saved.threadPriority;
  ::pthread_setschedparam(::pthread_self(), saved.threadPolicy, &param);
  ::setpriority(PRIO_PROCESS, 0, saved.niceValue);
}

}  // namespace platform
