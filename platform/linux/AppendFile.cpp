#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

enum class LinkAtPath { kFollow, kRefuse };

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
  // whole on file systems that only honour appends loosely (NFS) too.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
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
    // same lock, so every record in it stays whole.
    if (written > 0 && error != 0 && regular) {
      while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
      }
    }
  }
  ::flock(fd, LOCK_UN);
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
