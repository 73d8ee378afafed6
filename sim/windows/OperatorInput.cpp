// OperatorInput on Windows: Ctrl+C, Ctrl+Break and a closed console window
// through the console's control handler, stdin on a thread of its own (a
// console's input cannot be waited on together with an event as a pipe's
// bytes can).
#include "sim/OperatorInput.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace sim {

namespace {

HANDLE stopRequested = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(stopRequested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would let the system end the process at once, before the
      // memories are written out; main's return ends it instead.
      ::SetEvent(stopRequested);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

OperatorInput::OperatorInput() {
  if (stopRequested == nullptr) stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopRequested == nullptr) throw std::runtime_error("CreateEvent: " + std::to_string(::GetLastError()));
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

OperatorInput::~OperatorInput() { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

void OperatorInput::Run(bool readStdin, const std::function<void(const char*, size_t)>& onInput) {
  // The reader may sit in ReadFile on a console until the process ends, so
  // it cannot be joined. What it hands over goes through an inbox it shares:
  // once Run has closed the inbox nothing reaches onInput, whose captures
  // die when main returns.
  struct Inbox {
    std::mutex lock;
    const std::function<void(const char*, size_t)>* deliver = nullptr;
  };
  auto inbox = std::make_shared<Inbox>();
  inbox->deliver = &onInput;
  if (readStdin) {
    std::thread([inbox] {
      const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
      char buf[256];
      DWORD n = 0;
      while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> hold(inbox->lock);
        if (inbox->deliver == nullptr) return;
        (*inbox->deliver)(buf, n);
      }
    }).detach();
  }
  ::WaitForSingleObject(stopRequested, INFINITE);
  std::lock_guard<std::mutex> hold(inbox->lock);
  inbox->deliver = nullptr;
}

}  // namespace sim
