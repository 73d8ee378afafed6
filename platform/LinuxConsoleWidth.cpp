/*
 * Asks the kernel how many columns the terminal behind standard output or standard error has.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Console.h"

namespace platform::console {

int TerminalColumns(Stream stream) {
  winsize size{};
  // 0 when the stream is not a terminal, such as a pipe or a file.
  if (::ioctl(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace platform::console
