#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int AppendToFile(const std::string& path, const std::string& data) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // O_APPEND alone keeps one write whole on a local disk; the lock keeps it
  // whole on file systems that only honour appends loosely (NFS) too.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  int error = 0;
  if (!data.empty()) {
    ssize_t written;
    do {
      written = ::write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) error = errno;
    else if (static_cast<std::size_t>(written) != data.size()) error = ENOSPC;
  }
  ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace platform
