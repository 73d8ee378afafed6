#include <windows.h>

#include <cstdint>

#include "platform/InstanceLock.h"
#include "platform/windows/Text.h"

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
  const std::wstring mutexName = MutexNameFor(name);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr) return false;  // e.g. the name belongs to another kind of object
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(mutex));
  path_ = wintext::Narrow(mutexName);
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)));
  fd_ = -1;
}

}  // namespace platform
