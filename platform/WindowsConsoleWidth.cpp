#include <windows.h>

#include "platform/Console.h"

namespace platform::console {

int TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // The window, not its buffer: a buffer wider than the window keeps what
  // lies past the window's edge out of the operator's sight.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform::console
