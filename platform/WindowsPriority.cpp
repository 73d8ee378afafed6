/*
 * Saves the process priority class and the calling thread's priority, raises both to their highest
 * levels, and puts a saved pair back. SetPriority undoes RaiseToRealtime only when given what
 * ReadPriority returned beforehand, on the same thread.
 */
#include <windows.h>

#include "platform/Priority.h"

namespace platform {

PriorityState ReadPriority() {
  PriorityState state;
  const DWORD priorityClass = ::GetPriorityClass(::GetCurrentProcess());
  // A failed read gives 0, so the normal class stands in and a later restore never passes 0.
  state.niceValue = priorityClass != 0 ? static_cast<int>(priorityClass) : NORMAL_PRIORITY_CLASS;
  const int thread = ::GetThreadPriority(::GetCurrentThread());
  state.threadPriority = thread != THREAD_PRIORITY_ERROR_RETURN ? thread : THREAD_PRIORITY_NORMAL;
  return state;
}

void RaiseToRealtime() {
  // Without SeIncreaseBasePriorityPrivilege Windows grants HIGH_PRIORITY_CLASS
  // instead of failing; either way the result is not checked.
  ::SetPriorityClass(::GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void SetPriority(const PriorityState& saved) {
  ::SetThreadPriority(::GetCurrentThread(), saved.threadPriority);
  ::SetPriorityClass(::GetCurrentProcess(), static_cast<DWORD>(saved.niceValue));
}

}  // namespace platform
