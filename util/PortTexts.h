#pragma once
// What the operator is told of a port another program holds and of a lock
// file left by a process that is gone: the window and the console tool say
// the same words.
#include <string>

#include "platform/SerialApi.h"

namespace fw {

// "Порт COM3 занят другой программой (minicom, pid 4242)." The parenthesis
// says as much of the holder as is known, and is left out when nothing is.
std::string TakenPortText(const std::string& port, const platform::PortHolder& holder);

// A warning: the lock file `lock` of a gone process was passed over and left
// in place for an administrator to delete.
std::string LeftLockText(const platform::LeftLock& lock);

}  // namespace fw
