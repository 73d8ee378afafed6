#pragma once
// `service`: the whole service of a device in one command, backup, download,
// restore of that backup with verification, on one station or on several at
// once, each in a thread of its own with its own core, link and files.
#include <ctime>
#include <string>

#include "cli/DeviceCommand.h"

namespace cli {

ExitStatus RunService(const CliOptions& options, RunEnvironment& environment);

// The backup file of a station: "<port>_<YYYY_MM_DD_HH_MM_SS>.nstr" in folder
// (empty: the current one), "-2", "-3"... added while the name is taken.
std::string StationBackupPath(const std::string& folder, const std::string& station, std::time_t when);

}  // namespace cli
