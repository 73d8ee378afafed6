#pragma once
// Starting fwservice-cli as a child of a test and waiting for its end, shared
// by the tests that read it through pipes and through a terminal.
#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

// Milliseconds on the monotonic clock, for deadlines.
long long NowMs();

// Starts exe with args in cwd (empty: this process's folder), its stdin,
// stdout and stderr on in, out and err (in -1: /dev/null), with the default
// signal actions whatever this process has, and with newSession in a session
// of its own as a program started in a terminal window. The child's id, or -1.
pid_t SpawnChild(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd, int in,
                 int out, int err, bool newSession);

// Waits in the kernel for the child's end until deadlineMs (NowMs), then
// kills it. Its exit status; -1 when it did not exit by itself.
int WaitForChild(pid_t pid, long long deadlineMs);

// Removes the UUCP lock files in the machine's lock folder that name `pid`,
// a child that has ended (and been waited for): a child killed by a test
// has had no chance to remove its own, and a file naming a gone process
// would be left for every later run to pass over or trip on.
void RemoveLocksLeftBy(pid_t pid);

}  // namespace clitest
