// The second guard of the single-instance tests on Windows: in this process,
// since the lock is a named mutex of the session that a second guard here
// meets as a second copy of the program would.
#include <string>

#include "tests/util/GuardElsewhere.h"
#include "util/SingleInstance.h"

namespace utiltest {

int GuardElsewhere(const std::string& name) {
  int terminateCalls = 0;
  fw::SingleInstance guard([&terminateCalls] { ++terminateCalls; }, name);
  const bool consistent = (terminateCalls == 1) == guard.TerminateRequested() &&
                          guard.FOwnsMutex == !guard.TerminateRequested() && terminateCalls <= 1;
  if (!consistent) return -1;
  return guard.TerminateRequested() ? 1 : 0;
}

}  // namespace utiltest
