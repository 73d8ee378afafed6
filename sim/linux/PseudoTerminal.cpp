// PseudoTerminal: opening the line's two ends and keeping a link to its slave.
#include "sim/linux/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

PseudoTerminal CreatePseudoTerminal() {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    int e = errno;
    close(m);
    throw std::runtime_error(std::string("pseudo-terminal setup: ") + std::strerror(e));
  }
  // Our own slave descriptor keeps the line up while the program closes its
  // side between steps, and carries the raw line settings meanwhile.
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    int e = errno;
    close(m);
    throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(e));
  }
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
  }
  // A reply nobody reads must not block the device forever.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  return {m, s, name};
}

void PointLink(const std::string& linkPath, const std::string& target) {
  // Only a link may be replaced: a file or folder of that name belongs to
  // someone else, and losing it to a typo in a script is not acceptable.
  struct stat existing{};
  if (lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    throw std::runtime_error("link " + linkPath + ": exists and is not a symbolic link; left as it is");
  }
  // Replace atomically so a program reopening through the link never sees it missing.
  std::string tmp = linkPath + ".new" + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), linkPath.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    throw std::runtime_error("link " + linkPath + ": " + std::strerror(e));
  }
}

}  // namespace sim
