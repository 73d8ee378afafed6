#include "platform/linux/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/linux/Sysfs.h"

namespace platform::uucp {
namespace {

// A pid as written by any of the usual tools: ASCII digits with leading
// blanks ("%10d\n"). The old binary form (four raw bytes) is not met on Linux
// any more and reads as no pid, which leaves such a file alone.
pid_t ReadPid(const std::string& path) {
  std::string text;
  if (!sysfs::ReadAttribute(path, text)) return 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str() + i, &end, 10);
  if (end == text.c_str() + i || *end != '\0' || value <= 0 || value > 0x3fffffff) return 0;
  return static_cast<pid_t>(value);
}

// EPERM: the process exists but belongs to someone else, and is just as alive.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string LockPath(const std::string& lockDir, const std::string& devicePath) {
  return lockDir + "/" + LockFileName(devicePath);
}

}  // namespace

std::string DefaultLockDir() { return sysfs::IsDirectory("/run/lock") ? "/run/lock" : "/var/lock"; }

std::string LockFileName(const std::string& devicePath) { return "LCK.." + NameOf(devicePath); }

pid_t Holder(const std::string& lockDir, const std::string& devicePath) {
  const pid_t pid = ReadPid(LockPath(lockDir, devicePath));
  if (pid == 0 || pid == ::getpid() || !Alive(pid)) return 0;
  return pid;
}

bool Acquire(const std::string& lockDir, const std::string& devicePath) {
  const std::string path = LockPath(lockDir, devicePath);
  // Written under a private name and linked into place, so that nobody ever
  // reads a half-written pid and two takers cannot both win.
  const std::string scratch = lockDir + "/LTMP." + std::to_string(::getpid());
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return true;  // a folder we may not write in: nothing to announce with
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  if (!written) {
    ::unlink(scratch.c_str());
    return true;
  }
  bool taken = false;
  for (int attempt = 0; attempt < 2 && !taken; ++attempt) {
    if (::link(scratch.c_str(), path.c_str()) == 0) {
      taken = true;
      break;
    }
    if (errno != EEXIST) {
      taken = true;  // cannot link here: as for an unwritable folder
      break;
    }
    const pid_t owner = ReadPid(path);
    if (owner == ::getpid()) {
      taken = true;
      break;
    }
    if (owner != 0 && Alive(owner)) break;
    // Stale, or not a pid at all: the holder is gone.
    ::unlink(path.c_str());
  }
  ::unlink(scratch.c_str());
  return taken;
}

void Release(const std::string& lockDir, const std::string& devicePath) {
  const std::string path = LockPath(lockDir, devicePath);
  if (ReadPid(path) == ::getpid()) ::unlink(path.c_str());
}

}  // namespace platform::uucp
