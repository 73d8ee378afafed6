#include "platform/PortMap.h"

#include <algorithm>
#include <set>

#include "platform/FileSystem.h"
#include "platform/linux/Sysfs.h"

namespace platform {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 32;

// Device groups in numbering order. Within a group devices go by their own
// number, so the same set of devices always gets the same COM numbers.
const char* const kGroups[] = {"ttyACM", "ttyUSB", "ttyS", "ttyAMA", "rfcomm"};

// Identity prefixes, as they are kept in the store.
const char kById[] = "by-id:";
const char kByPath[] = "by-path:";
const char kUsb[] = "usb:";
const char kDev[] = "dev:";

// Two spellings of one device (a link, "//", "..") count as the same device;
// a path that does not exist is only equal to itself.
std::string Canonical(const std::string& path) {
  const std::string resolved = sysfs::Resolve(path);
  return resolved.empty() ? path : resolved;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names = sysfs::ListDirectory(dir);
  std::sort(names.begin(), names.end(), sysfs::NaturalLess);
  return names;
}

// The first link in `dir` (in name order) that leads to `canonical`; empty
// when none does.
std::string LinkNameTo(const std::string& dir, const std::string& canonical) {
  for (const std::string& name : SortedNames(dir)) {
    if (sysfs::Resolve(dir + "/" + name) == canonical) return name;
  }
  return std::string();
}

}  // namespace

const char* PortOptionHelp() {
  return "  --port N          COM-порт 1..32, номера как в программе: раздел [Ports]\n"
         "                    файла fwservice.ini рядом с программой, иначе порядок\n"
         "                    ttyACM, ttyUSB, ttyS, ttyAMA, rfcomm\n"
         "  --port ПУТЬ       любой терминал, например /dev/ttyUSB0 или /dev/pts/3\n";
}

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) {
  for (const auto& [number, identity] : config_.remembered) {
    if (number >= kFirstPort && number <= kLastPort && !identity.empty()) remembered_[number] = identity;
  }
  Rescan();
}

std::string PortMap::IdentityOf(const std::string& ttyName) const {
  const std::string path = config_.devRoot + "/" + ttyName;
  const std::string canonical = Canonical(path);
  std::string link = LinkNameTo(config_.devRoot + "/serial/by-id", canonical);
  if (!link.empty()) return kById + link;
  link = LinkNameTo(config_.devRoot + "/serial/by-path", canonical);
  if (!link.empty()) return kByPath + link;
  const sysfs::UsbPlace usb = sysfs::FindUsbPlace(config_.sysRoot, ttyName);
  const std::string sysRoot = sysfs::Resolve(config_.sysRoot);
  if (!usb.interfaceDir.empty() && !sysRoot.empty() && usb.interfaceDir.compare(0, sysRoot.size(), sysRoot) == 0) {
    return kUsb + usb.interfaceDir.substr(sysRoot.size());
  }
  return kDev + ttyName;
}

std::string PortMap::PathOfIdentity(const std::string& identity) const {
  auto throughLink = [this](const std::string& link) {
    const std::string target = sysfs::Resolve(link);
    if (target.empty()) return std::string();
    // Shown as the operator knows it: /dev/ttyACM1 rather than a resolved
    // spelling of the /dev folder itself.
    if (FolderOf(target) == sysfs::Resolve(config_.devRoot)) {
      return config_.devRoot + "/" + NameOf(target);
    }
    return target;
  };
  if (StartsWith(identity, kById)) {
    return throughLink(config_.devRoot + "/serial/by-id/" + identity.substr(sizeof kById - 1));
  }
  if (StartsWith(identity, kByPath)) {
    return throughLink(config_.devRoot + "/serial/by-path/" + identity.substr(sizeof kByPath - 1));
  }
  if (StartsWith(identity, kUsb)) {
    const std::string sysRoot = sysfs::Resolve(config_.sysRoot);
    if (sysRoot.empty()) return std::string();
    const std::string wanted = sysRoot + identity.substr(sizeof kUsb - 1);
    for (const std::string& name : SortedNames(config_.sysRoot + "/class/tty")) {
      if (sysfs::FindUsbPlace(config_.sysRoot, name).interfaceDir != wanted) continue;
      const std::string path = config_.devRoot + "/" + name;
      if (sysfs::Exists(path)) return path;
    }
    return std::string();
  }
  if (StartsWith(identity, kDev)) {
    const std::string path = config_.devRoot + "/" + identity.substr(sizeof kDev - 1);
    return sysfs::Exists(path) ? path : std::string();
  }
  return std::string();
}

void PortMap::Rescan() {
  overrides_.clear();
  std::set<std::string> taken;  // canonical paths of devices that have a number already
  for (const auto& [number, path] : config_.overrides) {
    if (number < kFirstPort || number > kLastPort || path.empty()) continue;
    overrides_[number] = path;
    taken.insert(Canonical(path));
  }

  // Present devices in numbering order, each once, with its identity.
  struct Device {
    std::string canonical;
    std::string identity;
  };
  std::vector<Device> present;
  std::set<std::string> listed;
  const std::vector<std::string> names = sysfs::ListDirectory(config_.devRoot);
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
      const std::string canonical = Canonical(config_.devRoot + "/" + name);
      if (!listed.insert(canonical).second) continue;
      present.push_back({canonical, IdentityOf(name)});
    }
  }
  // A by-id link to something outside the groups (a pseudo-terminal standing
  // in for the device) is a device too, named by its link.
  const std::string byId = config_.devRoot + "/serial/by-id";
  for (const std::string& link : SortedNames(byId)) {
    const std::string canonical = sysfs::Resolve(byId + "/" + link);
    if (canonical.empty() || !listed.insert(canonical).second) continue;
    present.push_back({canonical, kById + link});
  }

  const std::map<int, std::string> before = remembered_;
  // A number rule 1 claims is no longer the remembered device's; nor is the
  // memory of a device that rule 1 now names.
  std::set<std::string> presentIdentities;
  for (const Device& device : present) presentIdentities.insert(device.identity);
  for (auto it = remembered_.begin(); it != remembered_.end();) {
    const std::string current = PathOfIdentity(it->second);
    const bool claimed = overrides_.count(it->first) != 0 || (!current.empty() && taken.count(Canonical(current)) != 0);
    it = claimed ? remembered_.erase(it) : std::next(it);
  }
  std::set<std::string> numbered;  // identities holding a number
  for (const auto& entry : remembered_) numbered.insert(entry.second);

  for (const Device& device : present) {
    if (taken.count(device.canonical) != 0 || numbered.count(device.identity) != 0) continue;
    int number = 0;
    for (int n = kFirstPort; n <= kLastPort && number == 0; ++n) {
      if (overrides_.count(n) == 0 && remembered_.count(n) == 0) number = n;
    }
    // All 32 held: the lowest number of a device that is not here gives way.
    for (auto it = remembered_.begin(); number == 0 && it != remembered_.end(); ++it) {
      if (presentIdentities.count(it->second) == 0) number = it->first;
    }
    if (number == 0) break;
    remembered_[number] = device.identity;
    numbered.insert(device.identity);
  }
  if (remembered_ != before && config_.rememberedChanged) config_.rememberedChanged(remembered_);
}

std::string PortMap::PathFor(int n) const {
  const auto overridden = overrides_.find(n);
  if (overridden != overrides_.end()) return overridden->second;
  const auto found = remembered_.find(n);
  return found == remembered_.end() ? std::string() : PathOfIdentity(found->second);
}

std::map<int, std::string> PortMap::Table() const {
  std::map<int, std::string> table = overrides_;
  for (const auto& entry : remembered_) {
    const std::string path = PathOfIdentity(entry.second);
    if (!path.empty()) table[entry.first] = path;
  }
  return table;
}

int PortMap::NumberOf(const std::string& path) const {
  if (path.empty()) return 0;
  const std::string wanted = Canonical(path);
  for (const auto& [number, mapped] : Table()) {
    if (Canonical(mapped) == wanted) return number;
  }
  return 0;
}

}  // namespace platform
