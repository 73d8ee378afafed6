#include "platform/linux/UucpLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/linux/Sysfs.h"

namespace platform::uucp {
namespace {

// A pid file is eleven bytes; anything much longer is not one.
constexpr std::size_t kMostLockBytes = 64;

// How often a name is tried again when its file changes under us (another
// taker removing a stale file, or a holder letting go) before giving up.
constexpr int kTakeAttempts = 8;

// EPERM: the process exists but belongs to someone else, and is just as alive.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A pid as written by any of the usual tools: ASCII digits with leading
// blanks ("%10d\n"). Anything else (the old binary form included) is no pid.
pid_t ParsePid(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str() + i, &end, 10);
  if (end == text.c_str() + i || *end != '\0' || value <= 0 || value > 0x3fffffff) return 0;
  return static_cast<pid_t>(value);
}

struct Found {
  enum Kind { Missing, Unreadable, Readable } kind = Missing;
  pid_t pid = 0;  // Readable: 0 when the text is no pid
  struct stat node {};
};

// Reads a lock file without following a link and without waiting: a FIFO or a
// device under a lock's name is not opened at all, and one slipped in between
// the look and the open is caught by O_NONBLOCK and the check of the opened
// file.
Found ReadLock(const std::string& path) {
  Found found;
  // A folder this user may not even look into, or none at all, shows no
  // lock: as in a folder we may not write in, nobody is kept out.
  if (::lstat(path.c_str(), &found.node) != 0) return found;
  found.kind = Found::Unreadable;
  if (!S_ISREG(found.node.st_mode)) return found;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) found.kind = Found::Missing;
    return found;
  }
  struct stat opened;
  char text[kMostLockBytes + 1];
  ssize_t got = -1;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    do {
      got = ::read(fd, text, kMostLockBytes);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (got < 0) return found;
  found.kind = Found::Readable;
  found.node = opened;
  found.pid = ParsePid(std::string(text, static_cast<std::size_t>(got)));
  return found;
}

// Whether this user may remove or rename a file of the lock folder: it must
// let us write, and a sticky folder (/run/lock is one) only lets the owner of
// the file or of the folder, or root.
bool MayReplace(const std::string& lockDir, const struct stat& file) {
  struct stat folder;
  if (::stat(lockDir.c_str(), &folder) != 0) return false;
  if (::faccessat(AT_FDCWD, lockDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t me = ::geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || folder.st_uid == me;
}

std::string PathIn(const std::string& lockDir, const std::string& name) { return lockDir + "/" + name; }

// What one name says, without changing anything.
struct Judgement {
  enum Kind {
    Absent,       // no file
    Mine,         // names this process
    Replaceable,  // stale, and this user may replace it
    NotOurs,      // a shared name a live process holds for another device
    Left,         // names a dead process, and this user may not replace it
    Held,         // names a live process that may be using this device
    Blocked,      // cannot be read, or names nobody and may not be replaced
  };
  Kind kind = Absent;
  pid_t pid = 0;  // NotOurs, Left, Held: the process the file names
};

Judgement Judge(const std::string& lockDir, const Found& found, bool shared, dev_t device) {
  switch (found.kind) {
    case Found::Missing:
      return Judgement{};
    case Found::Unreadable:
      return Judgement{Judgement::Blocked, 0};
    case Found::Readable:
      break;
  }
  if (found.pid == ::getpid()) return Judgement{Judgement::Mine, found.pid};
  if (found.pid != 0 && Alive(found.pid)) {
    // A process we cannot look into may well be using the device: only a
    // look that finds it without the device lets the name go.
    if (shared && UsesDevice(found.pid, device) == DeviceUse::No) return Judgement{Judgement::NotOurs, found.pid};
    return Judgement{Judgement::Held, found.pid};
  }
  if (MayReplace(lockDir, found.node)) return Judgement{Judgement::Replaceable, found.pid};
  // Its holder is gone for good: keeping the port for it would lock every
  // later run out until somebody with the right deletes the file.
  if (found.pid != 0) return Judgement{Judgement::Left, found.pid};
  return Judgement{Judgement::Blocked, 0};
}

// Adds what a name says to the verdict; false when it keeps us out.
bool Note(const Judgement& judged, const std::string& path, Verdict& verdict) {
  switch (judged.kind) {
    case Judgement::Held:
      verdict.kind = Verdict::Held;
      verdict.holder = judged.pid;
      verdict.file = path;
      return false;
    case Judgement::Blocked:
      verdict.kind = Verdict::Blocked;
      verdict.holder = 0;
      verdict.file = path;
      return false;
    case Judgement::Left:
      verdict.left.push_back(LeftLock{path, judged.pid});
      return true;
    default:
      return true;
  }
}

// Our pid in a new file of the lock folder under a name nobody can guess,
// created where nothing was (O_EXCL never follows a link) and checked to be
// the plain file we made. Empty when the folder does not let us.
std::string WriteScratch(const std::string& lockDir) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::string();
    char name[32];
    std::snprintf(name, sizeof name, "LTMP.%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    const std::string path = PathIn(lockDir, name);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    struct stat made;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    // Readable by all whatever the umask: the others read the pid from it.
    const bool ours = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && made.st_uid == ::geteuid() &&
                      made.st_nlink == 1 && ::fchmod(fd, 0644) == 0;
    const bool written = ours && ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (written) return path;
    if (ours) ::unlink(path.c_str());
    return std::string();
  }
  return std::string();
}

enum class Swap { Done, Changed, Refused };

// Puts our file in the place of a stale one in one step, so that a file
// another taker put there after we judged the old one is never removed: the
// two are exchanged, and if what came out is not the file we judged, it goes
// back. A file system without the exchange gets a removal of the judged file
// (checked just before; a newer file in the same instant can still be lost).
// Done: the stale file is gone and ours is in place, and `scratch` is gone.
Swap ReplaceStale(const std::string& scratch, const std::string& path, const struct stat& stale) {
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out;
    if (::lstat(scratch.c_str(), &out) == 0 && SameFile(out, stale)) {
      ::unlink(scratch.c_str());
      return Swap::Done;
    }
    ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return Swap::Changed;
  }
  if (errno == ENOENT) return Swap::Changed;
  if (errno != EINVAL && errno != ENOSYS) return Swap::Refused;
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0 || !SameFile(now, stale)) return Swap::Changed;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Swap::Refused;
  return Swap::Changed;
}

// Takes one name with the scratch file: Absent when the name is now ours
// (`scratch` may then be gone, see ReplaceStale), else what keeps it from us.
Judgement TakeName(const std::string& lockDir, const std::string& scratch, const LockName& name, dev_t device,
                   bool& scratchGone) {
  const std::string path = PathIn(lockDir, name.name);
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    // link() never replaces: of two takers exactly one finds the name free.
    if (::link(scratch.c_str(), path.c_str()) == 0) return Judgement{};
    // A file system without links: as for a folder we may not write in,
    // nothing is announced under the name and nothing keeps us out (told
    // as Mine: not taken, not to be released).
    if (errno != EEXIST) return Judgement{Judgement::Mine, 0};
    const Found found = ReadLock(path);
    if (found.kind == Found::Missing) continue;
    const Judgement judged = Judge(lockDir, found, name.shared, device);
    if (judged.kind != Judgement::Replaceable) return judged;
    switch (ReplaceStale(scratch, path, found.node)) {
      case Swap::Done:
        scratchGone = true;
        return Judgement{};
      case Swap::Changed:
        continue;
      case Swap::Refused:
        return Judgement{Judgement::Blocked, 0};
    }
  }
  // The file kept changing under us: someone else is taking it right now.
  const Judgement last = Judge(lockDir, ReadLock(path), name.shared, device);
  if (last.kind == Judgement::Absent || last.kind == Judgement::Replaceable) return Judgement{Judgement::Blocked, 0};
  return last;
}

void RemoveIfOurs(const std::string& path) {
  const Found found = ReadLock(path);
  if (found.kind != Found::Readable || found.pid != ::getpid()) return;
  struct stat now;
  if (::lstat(path.c_str(), &now) == 0 && SameFile(now, found.node)) ::unlink(path.c_str());
}

}  // namespace

std::string DefaultLockDir() { return sysfs::IsDirectory("/run/lock") ? "/run/lock" : "/var/lock"; }

std::string LockFileName(const std::string& devicePath) { return "LCK.." + NameOf(devicePath); }

std::string PathLockFileName(const std::string& path) {
  static const std::string kDev = "/dev/";
  if (path.compare(0, kDev.size(), kDev) != 0) return LockFileName(path);
  std::string name = path.substr(kDev.size());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::vector<LockName> LockFileNames(const std::string& path, const std::string& device,
                                    const std::vector<std::string>& links) {
  std::vector<LockName> names;
  auto add = [&names](const std::string& name, bool shared) {
    if (name.size() <= 5) return;  // no file name at all: "LCK.."
    for (LockName& known : names) {
      if (known.name == name) {
        known.shared = known.shared && shared;
        return;
      }
    }
    names.push_back(LockName{name, shared});
  };
  static const std::string kDev = "/dev/";
  const auto inDev = [](const std::string& p) { return p.compare(0, kDev.size(), kDev) == 0; };
  const std::string& target = device.empty() ? path : device;
  // /dev/ttyACM0's file name is its path form; /dev/pts/3's is a bare "3".
  add(LockFileName(target), !(inDev(target) && FolderOf(target) + "/" == kDev));
  add(PathLockFileName(target), !inDev(target));
  std::vector<std::string> paths{path};
  paths.insert(paths.end(), links.begin(), links.end());
  for (const std::string& each : paths) {
    add(PathLockFileName(each), !inDev(each));
    add(LockFileName(each), true);
  }
  return names;
}

Verdict Examine(const std::string& lockDir, const std::vector<LockName>& names, dev_t device) {
  Verdict verdict;
  for (const LockName& name : names) {
    const std::string path = PathIn(lockDir, name.name);
    if (!Note(Judge(lockDir, ReadLock(path), name.shared, device), path, verdict)) break;
  }
  if (verdict.kind != Verdict::Free) verdict.left.clear();
  return verdict;
}

Verdict Acquire(const std::string& lockDir, const std::vector<LockName>& names, dev_t device) {
  Verdict verdict;
  for (const LockName& name : names) {
    // Written whole before it gets a lock's name, so nobody ever reads a
    // half-written pid.
    const std::string scratch = WriteScratch(lockDir);
    if (scratch.empty()) {
      // A folder we may not write in: nothing to announce with, but the
      // locks already there still count.
      Release(lockDir, verdict.taken);
      return Examine(lockDir, names, device);
    }
    bool scratchGone = false;
    const Judgement judged = TakeName(lockDir, scratch, name, device, scratchGone);
    if (!scratchGone) ::unlink(scratch.c_str());
    if (judged.kind == Judgement::Absent) {
      verdict.taken.push_back(name.name);
    } else if (!Note(judged, PathIn(lockDir, name.name), verdict)) {
      break;
    }
  }
  if (verdict.kind != Verdict::Free) {
    Release(lockDir, verdict.taken);
    verdict.taken.clear();
    verdict.left.clear();
  }
  return verdict;
}

DeviceUse UsesDevice(pid_t pid, dev_t device) {
  if (device == 0) return DeviceUse::Unknown;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return DeviceUse::Unknown;
  DeviceUse use = DeviceUse::No;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    // stat follows the descriptor's link to the open file itself.
    struct stat open;
    const std::string fd = folder + "/" + entry->d_name;
    if (::stat(fd.c_str(), &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == device) {
      use = DeviceUse::Yes;
      break;
    }
  }
  ::closedir(fds);
  return use;
}

std::string ProgramName(pid_t pid) {
  std::string name;
  if (pid <= 0 || !sysfs::ReadAttribute("/proc/" + std::to_string(pid) + "/comm", name)) return std::string();
  return name;
}

void Release(const std::string& lockDir, const std::vector<std::string>& names) {
  for (const std::string& name : names) RemoveIfOurs(PathIn(lockDir, name));
}

}  // namespace platform::uucp
