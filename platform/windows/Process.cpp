#include <windows.h>

#include <vector>

#include "platform/Process.h"
#include "platform/windows/Text.h"

namespace platform {

std::string ExecutablePath() {
  // GetModuleFileNameW cuts the path to the buffer without saying so but by
  // filling it; grow until the path fits, up to the longest path there is.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::string();
    if (length < size) return wintext::Narrow(std::wstring(buffer.data(), length));
  }
  return std::string();
}

std::string CurrentFolder() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::string();
  std::wstring folder(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, &folder[0]);
  if (length == 0 || length >= size) return std::string();
  folder.resize(length);
  return wintext::Narrow(folder);
}

bool ChangeFolder(const std::string& folder) {
  return !folder.empty() && ::SetCurrentDirectoryW(wintext::Widen(folder).c_str()) != FALSE;
}

std::string UserConfigHome() { return wintext::Variable(L"APPDATA"); }

}  // namespace platform
