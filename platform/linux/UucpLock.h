#pragma once
// The UUCP lock files that minicom, picocom, screen and friends use to tell
// each other that a serial device is taken: a file LCK..<name> in the lock
// folder (/run/lock), holding the owner's pid as ten ASCII digits and a
// newline. Internal to platform/.
//
// The lock folder may be written by every user. Nothing in it is ever
// followed or opened for writing: a link, a FIFO or a folder planted under a
// lock's name is a lock nobody can read, and our own file is made under a
// name nobody can guess and then linked into place.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::uucp {

// /run/lock when it is a folder, else /var/lock.
std::string DefaultLockDir();

// Name of the lock file under the old rule: "LCK.." and the device's file
// name (/dev/ttyACM0 -> LCK..ttyACM0).
std::string LockFileName(const std::string& devicePath);

// Name of the lock file as minicom makes it: the path after /dev/ with each
// '/' made '_' (/dev/serial/by-id/usb-X -> LCK..serial_by-id_usb-X,
// /dev/pts/0 -> LCK..pts_0); a path outside /dev by its file name.
std::string PathLockFileName(const std::string& path);

// Every name another program may use for the lock of the device reached
// through `path`, which resolves to `device`: the device's file name and the
// path form of both, each once. Any one of them present keeps us out, and we
// write all of them.
std::vector<std::string> LockFileNames(const std::string& path, const std::string& device);

// What the lock folder says about a device's lock names.
struct Verdict {
  enum Kind {
    Free,     // nothing keeps us out
    Held,     // a file names a live process other than this one
    Blocked,  // a file that cannot be read (not a regular file, no right to
              // read it) or that names nobody alive but may not be replaced
  };
  Kind kind = Free;
  pid_t holder = 0;  // Held: the process the file names
  std::string file;  // Held, Blocked: the lock file's path
};

// Looks without changing anything. A process counts as alive when it exists,
// whoever owns it (kill(pid, 0) refused with EPERM). A file that names this
// process, a dead one, or nothing readable as a pid is stale: Free when this
// user may replace it, else Blocked.
Verdict Examine(const std::string& lockDir, const std::vector<std::string>& names);

// Takes every name for this process, in order: Free when each names us now.
// Each file is linked into place whole and only where no file is (so two
// takers cannot both win); a stale one is swapped for ours in one step. Held
// or Blocked: what keeps us out; whatever we had taken is given back. In a
// folder we may not write in nothing is announced: the answer is then
// Examine's.
Verdict Acquire(const std::string& lockDir, const std::vector<std::string>& names);

// Removes each of the files that names this process.
void Release(const std::string& lockDir, const std::vector<std::string>& names);

}  // namespace platform::uucp
