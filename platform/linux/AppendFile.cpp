#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform {

namespace {

enum class LinkAtPath { kFollow, kRefuse };

uint64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Another process (a stopped editor, a hung job on a network file system) may
// hold the lock for as long as it likes; a record is worth more than the lock.
bool LockWithin(int fd, uint64_t waitMs) {
  const uint64_t deadline = NowMs() + waitMs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (NowMs() >= deadline) return false;
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

int Append(const std::string& path, const std::string& data, LinkAtPath links) {
  const int noFollow = links == LinkAtPath::kRefuse ? O_NOFOLLOW : 0;
  int fd;
  // O_NONBLOCK: a FIFO without a reader is an error at once (ENXIO), not a
  // job that hangs in open(); a regular file ignores the flag.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // O_APPEND alone keeps one write whole on a local disk; the lock keeps it
  // whole on file systems that only honour appends loosely (NFS) too. A lock
  // still held by someone else after the wait is gone round: the record goes
  // in on O_APPEND alone.
  const bool locked = LockWithin(fd, kAppendLockWaitMs);
  int error = 0;
  if (!data.empty()) {
    struct stat before {};
    const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    ssize_t written;
    do {
      written = ::write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) error = errno;
    else if (static_cast<std::size_t>(written) != data.size()) error = ENOSPC;
    // Part of a record (a full disk, a file size limit) would glue the next
    // writer's record onto it: the file goes back to where it was, under the
    // same lock, so every record in it stays whole. Without the lock another
    // writer's record may already follow it, and is not to be cut.
    if (written > 0 && error != 0 && regular && locked) {
      while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
      }
    }
  }
  if (locked) ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

int AppendToFile(const std::string& path, const std::string& data) {
  return Append(path, data, LinkAtPath::kFollow);
}

int AppendToFileNoFollow(const std::string& path, const std::string& data) {
  return Append(path, data, LinkAtPath::kRefuse);
}

}  // namespace platform
