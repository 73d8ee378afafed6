#pragma once
// Scheduling priority of the process and the calling thread.
//
// The link raises both for the few milliseconds between writing a request in
// RS485 mode and reading its echo (during a service step, from the step's
// first such write to its end), so that RTS is dropped as soon as the line
// is free. On Linux the process "class" is its nice value and the thread
// "priority" is its scheduling policy and static priority; raising is
// nice -20 and SCHED_FIFO at the top priority. On Windows they are the
// process's priority class and the thread's priority; raising is
// REALTIME_PRIORITY_CLASS (which Windows turns into HIGH_PRIORITY_CLASS for a
// user without the privilege) and THREAD_PRIORITY_TIME_CRITICAL. What the OS
// refuses (no CAP_SYS_NICE) is skipped silently; restoring always returns the
// saved pair.
namespace platform {

struct PriorityState {
  int niceValue = 0;       // Windows: the priority class
  int threadPolicy = 0;    // Windows: always 0
  int threadPriority = 0;
};

PriorityState ReadPriority();
void RaiseToRealtime();
// Thread first, then the process, as the pair was raised in reverse.
void SetPriority(const PriorityState& saved);

}  // namespace platform
