#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/ProgramPaths.h"
#include "platform/windows/Text.h"

namespace platform {

namespace {

// A known folder wherever the user or a domain policy moved it; empty when
// the shell will not say.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string folder;
  if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr) folder = wintext::Narrow(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

// The user's Documents folder, else the profile folder, with the program's
// name below it.
std::string UserWorkFolder(const std::string& name) {
  std::string folder = KnownFolder(FOLDERID_Documents);
  if (folder.empty()) folder = wintext::Variable(L"USERPROFILE");
  if (folder.empty()) return std::string();
  return folder + "\\" + name;
}

std::string UserDataHome() {
  const std::string folder = KnownFolder(FOLDERID_LocalAppData);
  return folder.empty() ? wintext::Variable(L"LOCALAPPDATA") : folder;
}

}  // namespace platform
