#include "platform/linux/UucpLock.h"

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
Verdict Judge(const std::string& lockDir, const std::string& path, const Found& found) {
  Verdict verdict;
  switch (found.kind) {
    case Found::Missing:
      return verdict;
    case Found::Unreadable:
      verdict.kind = Verdict::Blocked;
      break;
    case Found::Readable:
      if (found.pid == ::getpid()) return verdict;
      if (found.pid != 0 && Alive(found.pid)) {
        verdict.kind = Verdict::Held;
        verdict.holder = found.pid;
      } else if (!MayReplace(lockDir, found.node)) {
        verdict.kind = Verdict::Blocked;
      } else {
        return verdict;
      }
      break;
  }
  verdict.file = path;
  return verdict;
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

// Takes one name with the scratch file. Free: the name is ours (`scratch`
// may then be gone, see ReplaceStale).
Verdict TakeName(const std::string& lockDir, const std::string& scratch, const std::string& name, bool& scratchGone) {
  const std::string path = PathIn(lockDir, name);
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    // link() never replaces: of two takers exactly one finds the name free.
    if (::link(scratch.c_str(), path.c_str()) == 0) return Verdict{};
    // A file system without links: as for a folder we may not write in.
    if (errno != EEXIST) return Verdict{};
    const Found found = ReadLock(path);
    if (found.kind == Found::Missing) continue;
    const Verdict verdict = Judge(lockDir, path, found);
    if (verdict.kind != Verdict::Free) return verdict;
    if (found.kind == Found::Readable && found.pid == ::getpid()) return verdict;
    switch (ReplaceStale(scratch, path, found.node)) {
      case Swap::Done:
        scratchGone = true;
        return Verdict{};
      case Swap::Changed:
        continue;
      case Swap::Refused:
        return Verdict{Verdict::Blocked, 0, path};
    }
  }
  // The file kept changing under us: someone else is taking it right now.
  const Found last = ReadLock(path);
  Verdict verdict = Judge(lockDir, path, last);
  if (verdict.kind == Verdict::Free) verdict = Verdict{Verdict::Blocked, 0, path};
  return verdict;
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

std::vector<std::string> LockFileNames(const std::string& path, const std::string& device) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (name.size() <= 5) return;  // no file name at all: "LCK.."
    for (const std::string& known : names) {
      if (known == name) return;
    }
    names.push_back(name);
  };
  const std::string& target = device.empty() ? path : device;
  add(LockFileName(target));
  add(PathLockFileName(path));
  add(PathLockFileName(target));
  return names;
}

Verdict Examine(const std::string& lockDir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = PathIn(lockDir, name);
    const Verdict verdict = Judge(lockDir, path, ReadLock(path));
    if (verdict.kind != Verdict::Free) return verdict;
  }
  return Verdict{};
}

Verdict Acquire(const std::string& lockDir, const std::vector<std::string>& names) {
  std::vector<std::string> taken;
  Verdict verdict;
  for (const std::string& name : names) {
    // Written whole before it gets a lock's name, so nobody ever reads a
    // half-written pid.
    const std::string scratch = WriteScratch(lockDir);
    if (scratch.empty()) {
      // A folder we may not write in: nothing to announce with, but the
      // locks already there still count.
      verdict = Examine(lockDir, names);
      break;
    }
    bool scratchGone = false;
    verdict = TakeName(lockDir, scratch, name, scratchGone);
    if (!scratchGone) ::unlink(scratch.c_str());
    if (verdict.kind != Verdict::Free) break;
    taken.push_back(name);
  }
  if (verdict.kind != Verdict::Free) Release(lockDir, taken);
  return verdict;
}

void Release(const std::string& lockDir, const std::vector<std::string>& names) {
  for (const std::string& name : names) RemoveIfOurs(PathIn(lockDir, name));
}

}  // namespace platform::uucp
