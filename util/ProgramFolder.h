#pragma once
// Where the program runs: its own folder, the user's when that one is read-only,
// and the number format every file and text relies on.
#include <string>

namespace fw {

// Decimal separator '.' for every number conversion (C locale for numerics),
// and the working directory := the executable's folder. Throws fw::Exception
// when the folder cannot be entered.
void PrepareEnvironment();
// The first half of it alone, for a process that keeps its folder (the
// console tool). Changes process-wide locale state: call it before any
// thread that converts numbers starts.
void UseFullStopForNumbers();

// Full path of the running executable, and its folder without a trailing '/'.
std::string ExecutablePath();
std::string ExecutableFolder();

// An installed program's folder is not the user's to write in, yet step 1
// saves into the current folder: when the current folder is not writable, the
// working directory becomes the user's folder for the program
// ($XDG_DOCUMENTS_DIR/<programName>, else ~/<programName>), made when missing.
// False when the current folder stays read-only.
bool LeaveReadOnlyFolder(const std::string& programName);

}  // namespace fw
