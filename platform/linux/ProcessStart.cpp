#include "platform/ProcessStart.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool PrepareProcess() {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one: the lower ones
    // are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) {
      ok = false;
      break;
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
  return ok;
}

}  // namespace platform
