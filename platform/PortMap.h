#pragma once
// How COM1..COM32 map to Linux serial devices.
//
// Rule (documented in README):
//  1. Numbers named in the ini file's section "Ports" (keys "COM1".."COM32",
//     value a device path) are taken by those paths, whatever they are
//     (a pseudo-terminal included).
//  2. The remaining numbers, lowest first, go to the machine's serial devices in
//     this order: /dev/ttyACM* (USB CDC-ACM, the device's own USB port), then
//     /dev/ttyUSB* (USB-serial adapters), then /dev/ttyS* that have real
//     hardware behind them, then /dev/ttyAMA*, /dev/rfcomm*; within each group
//     by their number. A path already given by rule 1 is not numbered twice.
// The same set of devices therefore always gives the same numbers, between
// scans and between runs.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct PortMapConfig {
  std::map<int, std::string> overrides;  // COM number -> device path
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
};

// The store's section that names ports, and its reading: readString(section,
// key) gives the stored text of a key, empty when there is none.
constexpr char kPortsSection[] = "Ports";
using StoreReader = std::function<std::string(const std::string& section, const std::string& key)>;
// Keys "COM1".."COM32" with a non-empty value, as overrides.
std::map<int, std::string> ReadPortOverrides(const StoreReader& readString);

class PortMap {
 public:
  explicit PortMap(PortMapConfig config = {});
  void Rescan();
  // Device path of COM n; empty when n stands for nothing.
  std::string PathFor(int n) const;
  // COM number of a device path (compared after resolving links); 0 when none.
  int NumberOf(const std::string& path) const;
  const std::map<int, std::string>& Table() const { return table_; }

 private:
  PortMapConfig config_;
  std::map<int, std::string> table_;
};

}  // namespace platform
