#pragma once
// Where the running program is, and where an installed program keeps the
// files a user makes with it. UserWorkFolder is defined for each OS
// (linux/ProgramPaths.cpp, windows/Process.cpp); ExecutablePathOf reads
// Linux's /proc and is defined on Linux only.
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

}  // namespace platform
