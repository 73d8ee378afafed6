#include "platform/TerminationSignals.h"

namespace platform {

// A window program on Windows has no console and gets no signals: the end of
// the session reaches it as a window message, which the toolkit turns into
// its own request to close (the caller connects to that as well).
int WatchTerminationSignals() { return -1; }

bool TakeTerminationSignals(int) { return false; }

}  // namespace platform
