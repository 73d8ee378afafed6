#include "platform/ProgramPaths.h"

#include "platform/FileSystem.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string ConfigHome(const std::string& home) {
  const std::string xdg = Environment("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  return home + "/.config";
}

// The documents folder as xdg-user-dirs writes it: XDG_DOCUMENTS_DIR="$HOME/…"
// or an absolute path, in double quotes. Empty when the file has no such line.
std::string DocumentsFromUserDirs(const std::string& home) {
  std::ifstream in(ConfigHome(home) + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const size_t end = line.find('"', key.size());
    if (end == std::string::npos) return std::string();
    std::string value = line.substr(key.size(), end - key.size());
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return !value.empty() && value[0] == '/' ? value : std::string();
  }
  return std::string();
}

}  // namespace

std::string ExecutablePathOf(const std::string& procExeLink) {
  // The link's length is not known in advance; grow the buffer until the whole
  // path fits, but never past a sane bound.
  constexpr size_t kLimit = 1 << 16;
  std::string path;
  for (size_t size = 256; size <= kLimit && path.empty(); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = ::readlink(procExeLink.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) path.assign(buffer.data(), static_cast<size_t>(length));
  }
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string UserWorkFolder(const std::string& name) {
  const std::string home = HomeFolder();
  std::string documents = Environment("XDG_DOCUMENTS_DIR");
  if (documents.empty() || documents[0] != '/') documents = home.empty() ? std::string() : DocumentsFromUserDirs(home);
  if (!documents.empty()) return JoinPath(documents, name);
  return home.empty() ? std::string() : JoinPath(home, name);
}

std::string UserDataHome() {
  // Relative values of XDG_DATA_HOME are invalid and are to be ignored.
  const std::string xdg = Environment("XDG_DATA_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : JoinPath(JoinPath(home, ".local"), "share");
}

}  // namespace platform
