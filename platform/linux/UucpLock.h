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

// Name of the lock file under the old rule, picocom's: "LCK.." and the
// file name of the path it was given (/dev/ttyACM0 -> LCK..ttyACM0,
// /dev/serial/by-id/usb-X -> LCK..usb-X).
std::string LockFileName(const std::string& devicePath);

// Name of the lock file as minicom makes it: the path after /dev/ with each
// '/' made '_' (/dev/serial/by-id/usb-X -> LCK..serial_by-id_usb-X,
// /dev/pts/0 -> LCK..pts_0); a path outside /dev by its file name.
std::string PathLockFileName(const std::string& path);

// One name a program may use for the lock of a device.
struct LockName {
  std::string name;  // LCK..<something>
  // The name may as well stand for another device: a link's file name
  // (every station's link may be called "port"), a bare number (/dev/pts/3
  // and a link named "3"). A live file under it keeps us out only when its
  // holder has this very device open; otherwise the name is not ours to
  // take. A name of a path in /dev stands for this device alone.
  bool shared = false;
};

// Every name another program may use for the lock of the device reached
// through `path`, which resolves to `device`, also reached through `links`
// (the /dev/serial/by-id and by-path links to it): the device's own name
// (ttyACM0; pts_3 for /dev/pts/3, whose bare "3" is shared), and for `path`
// and each link minicom's form and picocom's, each name once. A name that
// is this device's alone in one form counts as such.
std::vector<LockName> LockFileNames(const std::string& path, const std::string& device,
                                    const std::vector<std::string>& links = {});

// A lock file whose holder is gone and which this user may not remove (a
// crashed root run's, in the sticky lock folder): it keeps nobody out, and
// it stays for an administrator to delete.
struct LeftLock {
  std::string file;  // its path
  pid_t pid = 0;     // the process it names
};

// What the lock folder says about a device's lock names.
struct Verdict {
  enum Kind {
    Free,     // nothing keeps us out
    Held,     // a file names a live process other than this one
    Blocked,  // a file that cannot be read (not a regular file, no right to
              // read it) or that names no process at all and may not be
              // replaced
  };
  Kind kind = Free;
  pid_t holder = 0;  // Held: the process the file names
  std::string file;  // Held, Blocked: the lock file's path
  // Free: the files passed over because their holder is gone (see LeftLock).
  std::vector<LeftLock> left;
  // Acquire, Free: the names now ours, for Release.
  std::vector<std::string> taken;
};

// `device` (st_rdev of the device node; 0: not known) tells whether the
// holder of a shared name has this device open, read from /proc/<pid>/fd.
// When that cannot be read (another user's process), the name keeps us out.

// Looks without changing anything. A process counts as alive when it exists,
// whoever owns it (kill(pid, 0) refused with EPERM). A file that names this
// process, a dead one, or nothing readable as a pid is stale: Free when this
// user may replace it; a dead one's we may not replace is Free and listed in
// `left`; one naming nobody we may not replace is Blocked.
Verdict Examine(const std::string& lockDir, const std::vector<LockName>& names, dev_t device);

// Takes every name for this process, in order: Free when each names us now,
// but for a shared name another program holds for another device and a
// dead process's file we may not replace (both passed over, not taken).
// Each file is linked into place whole and only where no file is (so two
// takers cannot both win); a stale one is swapped for ours in one step. Held
// or Blocked: what keeps us out; whatever we had taken is given back. In a
// folder we may not write in nothing is announced: the answer is then
// Examine's.
Verdict Acquire(const std::string& lockDir, const std::vector<LockName>& names, dev_t device);

// Removes each of the files that names this process.
void Release(const std::string& lockDir, const std::vector<std::string>& names);

// Whether process `pid` has the device `device` (st_rdev) open: Yes, No, or
// Unknown when its open files cannot be read (another user's process).
enum class DeviceUse { Yes, No, Unknown };
DeviceUse UsesDevice(pid_t pid, dev_t device);

// The program name of a process (/proc/<pid>/comm); empty when gone.
std::string ProgramName(pid_t pid);

}  // namespace platform::uucp
