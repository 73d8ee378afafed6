#pragma once
// Finds the tty devices of a USB function by vendor id, product id and
// interface number, by walking sysfs (/sys/class/tty/*/device).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Device paths ("/dev/ttyACM0", ...) of the serial ports that belong to USB
// interface `interfaceNumber` of devices with the given ids, sorted by name.
// sysRoot and devRoot let tests point it at a fake tree.
std::vector<std::string> FindUsbSerialPorts(uint16_t vendorId, uint16_t productId, int interfaceNumber,
                                            const std::string& sysRoot = "/sys",
                                            const std::string& devRoot = "/dev");

}  // namespace platform
