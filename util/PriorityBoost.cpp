#include "util/PriorityBoost.h"

#include "platform/Priority.h"

namespace fw {

namespace {

// Per thread: stations raise and restore their own threads at the same time.
thread_local bool prioritySaved = false;
thread_local platform::PriorityState savedPriority;

}  // namespace

void BoostPriority() {
  savedPriority = platform::ReadPriority();
  prioritySaved = true;
  platform::RaiseToRealtime();
}

void RestorePriority() {
  // Without a saved pair there is nothing to go back to; guessing one could
  // lower a priority that someone else had raised.
  if (!prioritySaved) return;
  prioritySaved = false;
  platform::SetPriority(savedPriority);
}

}  // namespace fw
