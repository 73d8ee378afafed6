/*
 * Finds the tty devices whose USB interface matches a vendor id, product id and interface number.
 * For each tty under sysRoot it locates the USB place, then compares the hex ids read from sysfs.
 * It returns the matching names, naturally sorted, as paths under devRoot.
 */
#include "platform/UsbLookup.h"

#include <algorithm>
#include <cstdlib>

#include "platform/linux/Sysfs.h"

namespace platform {
namespace {

// sysfs writes idVendor and idProduct as four hex digits and bInterfaceNumber
// as two, without "0x"; strtol with base 16 takes either case.
bool ReadHex(const std::string& path, long& value) {
  std::string text;
  if (!sysfs::ReadAttribute(path, text) || text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 16);
  // The whole text must parse as hex, so "0403" gives 1027, while trailing junk or an empty value
  // is rejected.
  return end != text.c_str() && *end == '\0';
}

}  // namespace

std::vector<std::string> FindUsbSerialPorts(uint16_t vendorId, uint16_t productId, int interfaceNumber,
                                            const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> names;
  for (const std::string& name : sysfs::ListDirectory(sysRoot + "/class/tty")) {
    const sysfs::UsbPlace place = sysfs::FindUsbPlace(sysRoot, name);
    // A tty with no USB interface above it is skipped before any id is read.
    if (place.interfaceDir.empty()) continue;
    long vendor = 0, product = 0, interface = 0;
    if (!ReadHex(place.deviceDir + "/idVendor", vendor) || vendor != vendorId) continue;
    if (!ReadHex(place.deviceDir + "/idProduct", product) || product != productId) continue;
    if (!ReadHex(place.interfaceDir + "/bInterfaceNumber", interface) || interface != interfaceNumber) continue;
    names.push_back(name);
  }
  // Directory order is arbitrary. Sorting makes the result repeatable and puts ttyUSB9 before
  // ttyUSB10.
  std::sort(names.begin(), names.end(), sysfs::NaturalLess);
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(devRoot + "/" + name);
  return paths;
}

}  // namespace platform
