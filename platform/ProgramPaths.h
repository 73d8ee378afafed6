#pragma once
// Where the running program is, and where an installed program keeps the
// files a user makes with it. UserWorkFolder and UserDataHome are defined for
// each OS (linux/ProgramPaths.cpp, windows/ProgramPaths.cpp);
// ExecutablePathOf reads Linux's /proc and is defined on Linux only.
#include <string>

namespace platform {

// The target of a /proc/<pid>/exe link ("/proc/self/exe" for this process),
// without the " (deleted)" that the kernel appends once the file has been
// removed or replaced (a package upgrade under a running program): names made
// from it (the ini file, the instance lock) stay what they were. Empty when
// the link cannot be read.
std::string ExecutablePathOf(const std::string& procExeLink);

// The user's folder for the program's files: $XDG_DOCUMENTS_DIR/<name> (the
// variable, else its line in $XDG_CONFIG_HOME/user-dirs.dirs), else
// <home>/<name> (HomeFolder). Empty when no home is known. Nothing is created.
std::string UserWorkFolder(const std::string& name);

// The folder under which a user's programs keep their own data (the job
// journal): $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share, on Linux; the local application data folder
// (%LOCALAPPDATA%) on Windows. Empty when there is none. Nothing is created.
std::string UserDataHome();

}  // namespace platform
