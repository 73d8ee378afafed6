#pragma once
// SerialApi over Linux termios, with COM numbers mapped by a PortMap.
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "platform/PortMap.h"
#include "platform/SerialApi.h"

namespace platform {

std::unique_ptr<SerialApi> MakeLinuxSerialApi(PortMapConfig config = {});

}  // namespace platform
