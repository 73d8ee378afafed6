/*
 * Reports where the process is and works: the running executable's path from /proc/self/exe, the
 * working folder, folder changes, and the user's configuration home, taken from XDG_CONFIG_HOME,
 * then HOME, then the effective user's password entry.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Process.h"
#include "platform/ProgramPaths.h"

namespace platform {

std::string ExecutablePath() { return ExecutablePathOf("/proc/self/exe"); }

std::string CurrentFolder() {
  std::vector<char> buffer(256);
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 256 bytes;
  // any other error, or reaching 65536, gives an empty string.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (1u << 16)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool ChangeFolder(const std::string& folder) { return !folder.empty() && ::chdir(folder.c_str()) == 0; }

std::string UserConfigHome() {
  // Relative values of XDG_CONFIG_HOME are invalid and are to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  // Only absolute paths count here, as above; this lookup runs only when HOME is unset or
  // relative.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/.config";
  }
  return std::string();
}

}  // namespace platform
