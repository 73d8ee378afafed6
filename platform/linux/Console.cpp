/*
 * Tells whether stdout or stderr is a terminal that can redraw a line in place, and sends SIGINT,
 * SIGTERM and SIGHUP to two callbacks kept in file-level pointers. It also writes to stderr and
 * exits without stdio. Arguments pass through unchanged, and the output hooks do nothing here.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Console.h"
#include <sys/ioctl.h>

namespace platform::console {
namespace {

void (*cancelHandler)() = nullptr;
void (*hangUpHandler)() = nullptr;

void OnSignal(int signal) {
  const int saved = errno;
  // SIGHUP goes to the hang-up callback, SIGINT and SIGTERM to the cancel one. errno is saved and
  // put back so that the interrupted code sees its own value.
  void (*handler)() = signal == SIGHUP ? hangUpHandler : cancelHandler;
  if (handler != nullptr) handler();
  errno = saved;
}

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1; }

bool DrawsInPlace(Stream stream) {
  if (!IsTerminal(stream)) return false;
  const char* term = std::getenv("TERM");
  // An unset or empty TERM, or "dumb", means the cursor cannot be moved, so output is not redrawn
  // in place.
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void PrepareUtf8Output() {}

void InstallCancelHandler(void (*onCancel)(), void (*onHangUp)()) {
  // Both pointers are set before sigaction installs OnSignal, so a signal that arrives at once
  // already finds them.
  cancelHandler = onCancel;
  hangUpHandler = onHangUp;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes are repeated; the serial layer and the
  // sleeps cope with EINTR either way.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// write(2) skips stdio's buffers and is async-signal-safe. The (void)! discards its result without
// an unused-result warning.
void WriteErrorNow(const char* text, std::size_t size) { (void)!::write(STDERR_FILENO, text, size); }

void ExitNow(int status) { ::_exit(status); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

const char* StopRequestWords() { return "Ctrl+C или SIGTERM"; }


int TerminalColumns(Stream stream) {
  winsize size{};
  // Returns 0 when the stream is not a terminal or its size cannot be read.
  if (::ioctl(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WriteBytesUnchanged(std::FILE*) {}

}  // namespace platform::console
