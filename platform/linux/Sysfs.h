#pragma once
// Small file-system helpers shared by the port map, the USB lookup and the
// serial layer. Internal to platform/: nothing outside it includes this.
#include <string>
#include <vector>

namespace platform::sysfs {

// Contents of a small text file (a sysfs attribute) without trailing white
// space; false when it cannot be read.
bool ReadAttribute(const std::string& path, std::string& out);
// Canonical path with every link resolved; empty when the path does not exist.
std::string Resolve(const std::string& path);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// Names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// "ttyUSB9" before "ttyUSB10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

// True when a name is prefix followed by one or more decimal digits only.
bool IsNumberedName(const std::string& name, const std::string& prefix);

// Whether /dev/ttyS<n> has a UART behind it. The kernel creates ttyS0..ttySN
// for every possible 8250 slot whether or not a chip is there; serial_core
// reports the slot's UART type in the tty's "type" attribute, 0 (PORT_UNKNOWN)
// for an empty slot. Reading it does not open the tty, so the line is left
// alone. A tty without that attribute (not serial_core) counts as present
// when it has a device behind it at all.
bool SerialHardwarePresent(const std::string& sysRoot, const std::string& ttyName);

// The USB function a tty belongs to, found by walking up from the tty's
// "device" link: the interface directory (the first one with
// bInterfaceNumber) and the USB device directory (the first one above it with
// idVendor). Both empty when the tty is not on USB.
struct UsbPlace {
  std::string interfaceDir;
  std::string deviceDir;
};
UsbPlace FindUsbPlace(const std::string& sysRoot, const std::string& ttyName);

}  // namespace platform::sysfs
