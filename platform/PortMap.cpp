#include "platform/PortMap.h"

#include <algorithm>
#include <set>

#include "platform/Sysfs.h"

namespace platform {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 32;

// Device groups in numbering order. Within a group devices go by their own
// number, so the same set of devices always gets the same COM numbers.
const char* const kGroups[] = {"ttyACM", "ttyUSB", "ttyS", "ttyAMA", "rfcomm"};

// Two spellings of one device (a link, "//", "..") count as the same device;
// a path that does not exist is only equal to itself.
std::string Identity(const std::string& path) {
  const std::string resolved = sysfs::Resolve(path);
  return resolved.empty() ? path : resolved;
}

}  // namespace

std::map<int, std::string> ReadPortOverrides(const StoreReader& readString) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    std::string path = readString(kPortsSection, "COM" + std::to_string(n));
    if (!path.empty()) overrides[n] = std::move(path);
  }
  return overrides;
}

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) { Rescan(); }

void PortMap::Rescan() {
  table_.clear();
  std::set<std::string> taken;
  for (const auto& [number, path] : config_.overrides) {
    if (number < kFirstPort || number > kLastPort || path.empty()) continue;
    table_[number] = path;
    taken.insert(Identity(path));
  }

  std::vector<std::string> names = sysfs::ListDirectory(config_.devRoot);
  int next = kFirstPort;
  for (const char* group : kGroups) {
    std::vector<std::string> members;
    for (const std::string& name : names) {
      if (!sysfs::IsNumberedName(name, group)) continue;
      if (sysfs::IsDirectory(config_.devRoot + "/" + name)) continue;
      // Every ttyS slot the kernel reserved exists in /dev; only the ones with
      // a UART get a number, or COM1..COM32 would fill with dead ports.
      if (std::string(group) == "ttyS" && !sysfs::SerialHardwarePresent(config_.sysRoot, name)) continue;
      members.push_back(name);
    }
    std::sort(members.begin(), members.end(), sysfs::NaturalLess);
    for (const std::string& name : members) {
      const std::string path = config_.devRoot + "/" + name;
      if (!taken.insert(Identity(path)).second) continue;
      while (next <= kLastPort && table_.count(next) != 0) ++next;
      if (next > kLastPort) return;
      table_[next] = path;
    }
  }
}

std::string PortMap::PathFor(int n) const {
  const auto found = table_.find(n);
  return found == table_.end() ? std::string() : found->second;
}

int PortMap::NumberOf(const std::string& path) const {
  const std::string wanted = Identity(path);
  for (const auto& [number, mapped] : table_) {
    if (Identity(mapped) == wanted) return number;
  }
  return 0;
}

}  // namespace platform
