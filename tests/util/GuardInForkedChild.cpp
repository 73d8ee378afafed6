// The second guard of the single-instance tests on Linux: in a forked child,
// as another copy of the program.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/util/GuardElsewhere.h"
#include "util/SingleInstance.h"

namespace utiltest {

int GuardElsewhere(const std::string& name) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::alarm(10);  // never outlive a stuck test
    int terminateCalls = 0;
    fw::SingleInstance guard([&terminateCalls] { ++terminateCalls; }, name);
    const bool consistent = (terminateCalls == 1) == guard.TerminateRequested() &&
                            guard.FOwnsMutex == !guard.TerminateRequested() && terminateCalls <= 1;
    ::_exit(consistent ? (guard.TerminateRequested() ? 1 : 0) : 2);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code <= 1 ? code : -1;
}

}  // namespace utiltest
