#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// One lock per user: the user's runtime directory is private to the user and
// goes away at logout; without one, /tmp with the uid in the name keeps two
// users' locks apart.
std::string LockPathFor(const std::string& name) {
  std::string safe = name.empty() ? std::string("instance") : name;
  for (char& c : safe) {
    if (c == '/') c = '_';
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && ::access(runtime, W_OK) == 0) {
      return std::string(runtime) + "/" + safe + ".lock";
    }
  }
  return "/tmp/" + safe + "-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& name) {
  Release();
  // O_NOFOLLOW: in /tmp another user could plant a link to a file of ours.
  int fd;
  do {
    fd = ::open(LockPathFor(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // flock belongs to the open file, so the kernel drops it when the process
  // dies however it dies; the file left behind is harmless.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
