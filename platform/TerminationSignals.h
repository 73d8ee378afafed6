#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C, a
// closed terminal) into a readable descriptor, so that an event loop can close
// the program the way its close button does instead of dying mid-way.
// Windows has no such signals for a window program: there the watch is -1.
namespace platform {

// Installs the handlers (once per process) and returns the read end of a pipe
// that gets one byte per signal; -1 when the pipe cannot be made or the OS
// has no such signals. The handler
// only writes to the pipe, which is all a signal handler may safely do.
int WatchTerminationSignals();

// Takes the pending bytes out of the pipe; true when there was at least one.
bool TakeTerminationSignals(int fd);

}  // namespace platform
