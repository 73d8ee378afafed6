#include <windows.h>

#include "platform/InstanceLock.h"
#include "platform/WindowsText.h"

namespace platform {
namespace {

// A named mutex in the logon session's namespace: one copy per user session,
// and Windows destroys the object with its last handle, so a crashed or
// killed copy leaves nothing behind. A backslash would name a namespace.
std::wstring MutexNameFor(const std::string& name) {
  std::wstring safe = wintext::Widen(name.empty() ? std::string("instance") : name);
  for (wchar_t& c : safe) {
    if (c == L'\\') c = L'_';
  }
  return L"Local\\" + safe;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& name) {
  Release();
  // Not owned, only held open: the object's existence is the lock, so the
  // holder is the process, not the thread that happened to make it.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, MutexNameFor(name).c_str());
  if (mutex == nullptr) return false;  // e.g. the name belongs to another kind of object
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return true;
}

void InstanceLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace platform
