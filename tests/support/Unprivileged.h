#pragma once
// Runs a piece of a test as an ordinary user. CI runs the tests as root, who
// may open and replace anything, so a check of what an ordinary user may not
// do runs in a forked child that has given up root for good: no
// supplementary groups, real, effective and saved ids all 65534 (nobody).
// The child reports by its exit status only.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "tests/support/ChildRun.h"

namespace fwtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Exit status RunUnprivileged reports besides the body's own and those of
// ChildResult.
constexpr int kCannotDropPrivileges = 251;

// Gives up root (when the process has it) in a forked child, runs `body`
// there and returns its result, 0..249. The body must not return through
// the test framework: its result is the child's exit status.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return kCannotFork;
  if (child == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(kCannotDropPrivileges);
      }
      // Dropped for good: root cannot be taken back.
      if (::setuid(0) == 0) ::_exit(kCannotDropPrivileges);
    }
    ::_exit(body());
  }
  return ChildResult(child);
}

}  // namespace fwtest
