#include "platform/FileSystem.h"
#include "platform/FileSystemParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/Exception.h"

namespace fw {

std::string SystemErrorText(int error) { return platform::files::ErrnoText(error); }

}  // namespace fw

namespace platform {

const files::PathRules files::kOsPathRules{"/", false};

namespace {

int WriteAll(int fd, const uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int Result(int rc) { return rc == 0 ? 0 : errno; }

constexpr char kTemporaryPrefix[] = ".fwservice-";
constexpr std::size_t kTemporaryTail = 6;  // mkostemp's XXXXXX
constexpr time_t kStaleSeconds = 3600;

// A write killed between its temporary file and the rename (a signal, a
// power cut) leaves the hidden temporary behind, with nobody to remove it.
// Ours are known by their prefix and owner, and one an hour old belongs to
// no write still running; anything else in the folder is left alone.
void RemoveStaleTemporaries(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* entries = ::fdopendir(dir);
  if (entries == nullptr) {
    ::close(dir);
    return;
  }
  const time_t now = ::time(nullptr);
  const std::size_t prefix = sizeof kTemporaryPrefix - 1;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix + kTemporaryTail || name.compare(0, prefix, kTemporaryPrefix) != 0) continue;
    struct stat info {};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < kStaleSeconds) continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(entries);
}

class LinuxFileLayer : public FileLayer {
 public:
  int CreateTemporary(const std::string& folder, const std::string& name, Handle& handle,
                      std::string& temporaryPath) override {
    // A dot file, so that a left-over after a power cut is not taken for a
    // document of the operator's. Its name is short and fixed whatever the
    // target's is: one made from the target's name would pass the file
    // system's name limit for a long name that is itself valid.
    (void)name;
    RemoveStaleTemporaries(folder);
    temporaryPath = JoinPath(folder, std::string(kTemporaryPrefix) + "XXXXXX");
    const int fd = ::mkostemp(&temporaryPath[0], O_CLOEXEC);
    if (fd < 0) return errno;
    handle = fd;
    return 0;
  }
  int Write(Handle handle, const uint8_t* data, std::size_t size) override {
    return WriteAll(static_cast<int>(handle), data, size);
  }
  int SetMode(Handle handle, unsigned mode) override {
    return Result(::fchmod(static_cast<int>(handle), static_cast<mode_t>(mode)));
  }
  int Sync(Handle handle) override { return Result(::fsync(static_cast<int>(handle))); }
  int Close(Handle handle) override { return Result(::close(static_cast<int>(handle))); }
  int Rename(const std::string& from, const std::string& to) override {
    return Result(::rename(from.c_str(), to.c_str()));
  }
  int SyncFolder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = Result(::fsync(fd));
    ::close(fd);
    return error;
  }
  void Remove(const std::string& path) override { ::unlink(path.c_str()); }
};

constexpr char kNotAFile[] = "это не обычный файл, его программа не заменяет";

using files::Fail;

}  // namespace

FileLayer& RealFileLayer() {
  static LinuxFileLayer layer;
  return layer;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: a FIFO under the name must not hang the program; it is
  // refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail("Не могу открыть файл ", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    Fail("Не могу открыть файл ", path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // errno says nothing here: fstat succeeded.
    if (S_ISDIR(info.st_mode)) Fail("Не могу открыть файл ", path, EISDIR);
    throw fw::Exception("Не могу открыть файл " + path + ": это не обычный файл");
  }
  // A file that says it is too large is refused before a byte is read (a
  // sparse file of gigabytes costs nothing on disk but everything in memory).
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    ::close(fd);
    throw fw::Exception("Файл " + path + " слишком велик: больше " + std::to_string(maxBytes) + " байт.");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw fw::Exception("Ошибка чтения файла " + path + ".");
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) {
      ::close(fd);
      throw fw::Exception("Файл " + path + " слишком велик: больше " + std::to_string(maxBytes) + " байт.");
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileAtomically(path, bytes, RealFileLayer());
}

void WriteFileAtomically(const std::string& requested, const std::vector<uint8_t>& bytes, FileLayer& layer) {
  // A link is written through, as a plain create would, instead of being
  // replaced by a file of its own.
  std::string path = requested;
  struct stat existing {};
  if (::lstat(requested.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    if (char* resolved = ::realpath(requested.c_str(), nullptr)) {
      path = resolved;
      std::free(resolved);
    }
  }
  // Only a regular file is ever replaced: renaming over a device, a FIFO or
  // a folder would put a file in its place (as root, even /dev/null's).
  if (KindOf(path) == PathKind::kFolder) Fail("Не могу записать файл ", requested, EISDIR);
  if (!MayReplace(path)) throw fw::Exception("Не могу записать файл " + requested + ": " + kNotAFile);
  unsigned mode = 0;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // Renaming over a file ignores the file's own write protection; a file
    // that someone made read-only is not ours to replace.
    if (::access(path.c_str(), W_OK) != 0) Fail("Не могу создать файл ", requested, errno);
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  files::ReplaceThroughLayer(path, requested, bytes, mode, layer);
}

bool OverwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) == 0 && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  ::unlink(path.c_str());
  return false;
}

void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty()) ::mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

PathKind KindOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  if (S_ISREG(info.st_mode)) return PathKind::kFile;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

bool MayReplace(const std::string& path) {
  // Where nothing can be seen, there is nothing to keep; the write itself
  // then reports why the name cannot be used.
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

bool IsWritableFile(const std::string& path) {
  return KindOf(path) == PathKind::kFile && ::access(path.c_str(), W_OK) == 0;
}

bool IsWritableFolder(const std::string& folder) {
  return KindOf(folder) == PathKind::kFolder && ::access(folder.c_str(), W_OK) == 0;
}

int NewFileError(const std::string& folder) {
  // An unnamed file in the folder, gone when it is closed, shows that the
  // folder takes new files (a read-only disk, missing rights, root's too);
  // where the file system cannot make one, the folder's rights tell.
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const int probeError = errno;
  if (probe >= 0) {
    ::close(probe);
    return 0;
  }
  if (probeError != EOPNOTSUPP && probeError != EISDIR && probeError != EINVAL) return probeError;
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool MayReplaceFile(const std::string& path) {
  // In a folder like /tmp (sticky bit) only its owner or the file's owner may
  // replace a file there.
  struct stat place {};
  struct stat existing {};
  const uid_t me = ::geteuid();
  return !(me != 0 && ::stat(FolderOf(path).c_str(), &place) == 0 && (place.st_mode & S_ISVTX) != 0 &&
           place.st_uid != me && ::lstat(path.c_str(), &existing) == 0 && existing.st_uid != me);
}

std::string CreateTemporaryFile(const std::string& prefix, const std::string& suffix, int& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = JoinPath(tmp && *tmp ? tmp : "/tmp", prefix + "XXXXXX" + suffix);
  const int fd = ::mkostemps(&pattern[0], static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::string();
  }
  ::close(fd);
  error = 0;
  return pattern;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

}  // namespace platform
