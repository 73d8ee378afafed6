#include <windows.h>

#include "platform/ProcessStart.h"

namespace platform {

// Windows starts a console program with its standard handles as the console
// or the caller gave them, and a port is never handed out as one. What is
// left is the system's own message boxes: a missing removable drive must be
// an error the program reports, not a dialog that stops a script.
bool PrepareProcess() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}

}  // namespace platform
