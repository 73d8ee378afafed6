#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Console.h"
#include "platform/windows/Text.h"

namespace platform::console {
namespace {

void (*cancelHandler)() = nullptr;
UINT originalOutputCodePage = 0;

void (*hangUpHandler)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (cancelHandler != nullptr) cancelHandler();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (hangUpHandler != nullptr) hangUpHandler();
      // Returning lets the system end the process at once, in the middle of
      // a page; main's return ends it instead, once the step has stopped at
      // a safe point (or the system's own grace time runs out first).
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void RestoreCodePage() {
  if (originalOutputCodePage != 0) ::SetConsoleOutputCP(originalOutputCodePage);
}

HANDLE HandleOf(Stream stream) { return ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

// A console, not a file or a pipe: only a console has a mode.
bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != FALSE;
}

bool DrawsInPlace(Stream stream) { return IsTerminal(stream); }

// The program writes UTF-8 bytes; a console with the OEM code page (866 on a
// Russian Windows) would show them as pseudographics. The console belongs to
// the whole session, so the old page is put back when the program ends.
void PrepareUtf8Output() {
  const UINT current = ::GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  if (!::SetConsoleOutputCP(CP_UTF8)) return;
  originalOutputCodePage = current;
  std::atexit(RestoreCodePage);
}

void InstallCancelHandler(void (*onCancel)(), void (*onHangUp)()) {
  cancelHandler = onCancel;
  hangUpHandler = onHangUp;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WriteErrorNow(const char* text, std::size_t size) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

void ExitNow(int status) {
  RestoreCodePage();
  ::ExitProcess(static_cast<UINT>(status));
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(wintext::Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void IgnoreBrokenPipe() {}

// The console control events the cancel handler takes.
const char* StopRequestWords() { return "Ctrl+C, Ctrl+Break или закрытие окна консоли"; }


int TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // The window, not its buffer: a buffer wider than the window keeps what
  // lies past the window's edge out of the operator's sight.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WriteBytesUnchanged(std::FILE* stream) {
  const int descriptor = ::_fileno(stream);
  if (descriptor >= 0) ::_setmode(descriptor, _O_BINARY);
}

}  // namespace platform::console
