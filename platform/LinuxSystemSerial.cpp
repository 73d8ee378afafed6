/*
 * On Linux the system serial layer is the Linux one, built with the given port map settings.
 */
#include "platform/LinuxSerial.h"
#include "platform/SystemSerial.h"

namespace platform {

std::unique_ptr<SerialApi> MakeSystemSerialApi(PortMapConfig config) { return MakeLinuxSerialApi(std::move(config)); }

}  // namespace platform
