#include <windows.h>

#include <mutex>

#include "platform/Priority.h"

namespace platform {

namespace {

// The priority class belongs to the whole process, while stations raise and
// restore from threads of their own: a station that restored the class it
// had read (another station's raise) would leave the process in the
// realtime class after every station finished. So the class before the
// first raise is kept, and only the last restore puts it back.
std::mutex classLock;
int classRaises = 0;
DWORD classBeforeRaises = NORMAL_PRIORITY_CLASS;

}  // namespace

PriorityState ReadPriority() {
  PriorityState state;
  const DWORD priorityClass = ::GetPriorityClass(::GetCurrentProcess());
  state.niceValue = priorityClass != 0 ? static_cast<int>(priorityClass) : NORMAL_PRIORITY_CLASS;
  const int thread = ::GetThreadPriority(::GetCurrentThread());
  state.threadPriority = thread != THREAD_PRIORITY_ERROR_RETURN ? thread : THREAD_PRIORITY_NORMAL;
  return state;
}

void RaiseToRealtime() {
  {
    std::lock_guard<std::mutex> hold(classLock);
    if (classRaises++ == 0) {
      const DWORD current = ::GetPriorityClass(::GetCurrentProcess());
      classBeforeRaises = current != 0 ? current : NORMAL_PRIORITY_CLASS;
    }
    // Without SeIncreaseBasePriorityPrivilege Windows grants HIGH_PRIORITY_CLASS
    // instead of failing; either way the result is not checked.
    ::SetPriorityClass(::GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  }
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void SetPriority(const PriorityState& saved) {
  ::SetThreadPriority(::GetCurrentThread(), saved.threadPriority);
  std::lock_guard<std::mutex> hold(classLock);
  if (classRaises == 0) {
    ::SetPriorityClass(::GetCurrentProcess(), static_cast<DWORD>(saved.niceValue));
    return;
  }
  // A restore after a raise: the class waits for the last one.
  if (--classRaises == 0) ::SetPriorityClass(::GetCurrentProcess(), classBeforeRaises);
}

}  // namespace platform
