#pragma once
// SerialApi over the Win32 communications API; COM numbers are the ports'
// own, with the ini file's [Ports] entries first (see PortMap).
#include <memory>

#include "platform/PortMap.h"
#include "platform/SerialApi.h"

namespace platform {

std::unique_ptr<SerialApi> MakeWindowsSerialApi(PortMapConfig config = {});

}  // namespace platform
