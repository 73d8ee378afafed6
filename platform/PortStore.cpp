#include "platform/PortMap.h"

// How the port map meets the settings store: the same sections and keys on
// every OS, so this part is shared by the Linux and the Windows port maps.
namespace platform {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 32;

}  // namespace

std::map<int, std::string> ReadPortOverrides(const StoreReader& readString) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    std::string path = readString(kPortsSection, "COM" + std::to_string(n));
    if (!path.empty()) overrides[n] = std::move(path);
  }
  return overrides;
}

std::map<int, std::string> ReadRememberedPorts(const StoreReader& readString) {
  std::map<int, std::string> remembered;
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    std::string identity = readString(kPortDevicesSection, "COM" + std::to_string(n));
    if (!identity.empty()) remembered[n] = std::move(identity);
  }
  return remembered;
}

void WriteRememberedPorts(const std::map<int, std::string>& remembered, const StoreReader& readString,
                          const StoreWriter& writeString) {
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    const std::string key = "COM" + std::to_string(n);
    const auto found = remembered.find(n);
    const std::string wanted = found == remembered.end() ? std::string() : found->second;
    if (readString(kPortDevicesSection, key) != wanted) writeString(kPortDevicesSection, key, wanted);
  }
}

}  // namespace platform
