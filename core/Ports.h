#pragma once
// The port map as the settings store gives it, and what the operator is told
// of a port that is there but cannot be used. The window's core and the
// command-line tool build the same map and say the same words.
#include <string>

#include "platform/PortMap.h"
#include "util/IniStore.h"

namespace fw {

// The store's [Ports] entries and the numbers it remembers for devices.
platform::PortMapConfig PortMapFromStore(const IniStore& store);

// This user may not open `device`: how to get the right. With `replug`, the
// advice ends by asking for the device to be plugged in again (a new udev
// rule or group applies to a device the system sees anew).
std::string NoAccessText(const std::string& device, bool replug);

// A port kept out of use by a lock file that cannot be read or replaced
// (`lockFile`: its path).
std::string BlockedPortText(const std::string& port, const std::string& lockFile);

}  // namespace fw
