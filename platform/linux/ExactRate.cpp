/*
 * Sets and reads a serial line's rate through termios2, so that any integer rate can be requested,
 * not only one from the termios table.
 */
#include "platform/linux/ExactRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform::exactrate {

bool SetRate(int fd, uint32_t rate) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Clearing both CBAUD fields and setting BOTHER makes the driver take c_ispeed and c_ospeed as
  // plain numbers.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  int result;
  do {
    result = ::ioctl(fd, TCSETS2, &tio);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

uint32_t ReadRate(int fd) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace platform::exactrate
