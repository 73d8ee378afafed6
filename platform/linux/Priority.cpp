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
  // Without CAP_SYS_NICE the full raise is refused; a user's RLIMIT_NICE and
  // RLIMIT_RTPRIO may still allow part of it, and that part is taken. What
  // the OS refuses is not reported.
  if (::setpriority(PRIO_PROCESS, 0, -20) != 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= 40) {
      const int lowest = 20 - static_cast<int>(limit.rlim_cur);
      errno = 0;
      const int current = ::getpriority(PRIO_PROCESS, 0);
      if (errno == 0 && lowest < current) ::setpriority(PRIO_PROCESS, 0, lowest);
    }
  }
  sched_param param{};
  param.sched_priority = ::sched_get_priority_max(SCHED_FIFO);
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
      if (limit.rlim_cur < static_cast<rlim_t>(param.sched_priority)) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
      }
      ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    }
  }
}

void SetPriority(const PriorityState& saved) {
  sched_param param{};
  param.sched_priority = saved.threadPriority;
  ::pthread_setschedparam(::pthread_self(), saved.threadPolicy, &param);
  ::setpriority(PRIO_PROCESS, 0, saved.niceValue);
}

}  // namespace platform
