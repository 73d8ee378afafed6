#pragma once
// The single-instance guard's tests: a second guard started where a second
// copy of the program would be.
#include <string>

namespace utiltest {

// What a guard of that name does as a second copy would: 1 when it asked to
// terminate, 0 when it took the lock, -1 when it went wrong. On Linux it runs
// in a forked child; on Windows, whose lock is a named mutex that a second
// guard in the same process meets as well, in this process (another process
// is shown by the platform layer's own tests).
int GuardElsewhere(const std::string& name);

}  // namespace utiltest
