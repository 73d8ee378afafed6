#pragma once
// The UUCP lock files that minicom, picocom, screen and friends use to tell
// each other that a serial device is taken: a file LCK..<device name> in the
// lock folder (/run/lock), holding the owner's pid as ten ASCII digits and a
// newline. Internal to platform/.
#include <sys/types.h>

#include <string>

namespace platform::uucp {

// /run/lock when it is a folder, else /var/lock.
std::string DefaultLockDir();

// Name of the lock file for a device path: "LCK.." and the device's file name
// (/dev/ttyACM0 -> LCK..ttyACM0).
std::string LockFileName(const std::string& devicePath);

// Pid of a live process other than this one that holds the device's lock
// file; 0 when there is none, the file names a dead process (stale), this
// process, or cannot be read as a pid.
pid_t Holder(const std::string& lockDir, const std::string& devicePath);

// Takes the device's lock for this process: true when the lock file names us
// now, or when the folder does not let us write (we cannot announce ourselves
// then, but nobody else is kept out either). A stale file is replaced. False
// only when another live process holds the lock.
bool Acquire(const std::string& lockDir, const std::string& devicePath);

// Removes the lock file if, and only if, it names this process.
void Release(const std::string& lockDir, const std::string& devicePath);

}  // namespace platform::uucp
