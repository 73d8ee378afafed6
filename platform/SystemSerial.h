#pragma once
// The serial layer of the OS the program was built for: termios on Linux,
// the Win32 communications API on Windows. Ports are numbered by a PortMap.
#include <memory>

#include "platform/PortMap.h"
#include "platform/SerialApi.h"

namespace platform {

std::unique_ptr<SerialApi> MakeSystemSerialApi(PortMapConfig config = {});

}  // namespace platform
