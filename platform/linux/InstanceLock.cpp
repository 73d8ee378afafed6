#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {
namespace {

bool IsOwnedFolder(const std::string& path, uid_t uid, struct stat& st) {
  // lstat: a link in a shared folder may point anywhere, even at another
  // user's folder that happens to carry our name.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// A folder of uid's that no one else may write to (made when missing, and
// closed when it is uid's but open to others).
bool PrivateFolder(const std::string& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (!IsOwnedFolder(path, uid, st)) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string HomeOf(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::string();
  return found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

int OpenLockFile(const std::string& path) {
  // O_NOFOLLOW: a link in place of the file would lock someone else's file.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsOwnLockFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::string LockFolderFor(unsigned uid, const LockPlaces& places) {
  const std::string id = std::to_string(uid);
  struct stat st;
  const std::string run = places.runUserRoot + "/" + id;
  if (IsOwnedFolder(run, uid, st) && (st.st_mode & 022) == 0) return run;

  const std::string tmp = places.tmpRoot + "/fwservice-" + id;
  if (PrivateFolder(tmp, uid)) return tmp;

  const std::string home = places.home.empty() ? HomeOf(uid) : places.home;
  if (home.empty() || home[0] != '/') return std::string();
  const std::string cache = home + "/.cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  const std::string own = cache + "/fwservice";
  return PrivateFolder(own, uid) ? own : std::string();
}

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& name) {
  Release();
  std::string safe = name.empty() ? std::string("instance") : name;
  for (char& c : safe) {
    if (c == '/') c = '_';
  }
  const std::string folder = LockFolderFor(::geteuid(), places_);
  if (folder.empty()) return false;
  path_ = folder + "/" + safe + ".lock";

  int fd = OpenLockFile(path_);
  const bool refused = fd < 0 && (errno == EACCES || errno == ELOOP || errno == EPERM);
  if (refused || (fd >= 0 && !IsOwnLockFile(fd))) {
    // Only root or the owner can put a file into our folder, but a file we do
    // not own is never trusted: whoever owns it could hold it forever or keep
    // us from opening it. The folder is ours, so the file can go.
    if (fd >= 0) ::close(fd);
    fd = ::unlink(path_.c_str()) == 0 ? OpenLockFile(path_) : -1;
    if (fd >= 0 && !IsOwnLockFile(fd)) {
      ::close(fd);
      fd = -1;
    }
  }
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
