#pragma once
// The running program's place in the file system. Paths are UTF-8 texts on
// every OS (Windows paths cross the API as UTF-16).
#include <string>

namespace platform {

// Full path of the running executable; empty when the OS will not say.
std::string ExecutablePath();

// The process's current folder; empty when it cannot be read. ChangeFolder
// returns false when the folder cannot be entered.
std::string CurrentFolder();
bool ChangeFolder(const std::string& folder);

// The folder under which per-user settings live: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config, on Linux; %APPDATA% on Windows. Empty
// when there is none.
std::string UserConfigHome();

}  // namespace platform
