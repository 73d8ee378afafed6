#include <algorithm>
#include <cwctype>

#include "platform/PortMap.h"
#include "platform/WindowsPorts.h"
#include "platform/WindowsText.h"

namespace platform {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 32;

// Windows compares device names without regard to case.
std::wstring Folded(const std::string& name) {
  std::wstring text = wintext::Widen(winports::DeviceName(name));
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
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

const char* PortOptionHelp() {
  return "  --port N          COM-порт 1..32: номер порта Windows (COM5 - это 5), его\n"
         "                    показывает диспетчер устройств; раздел [Ports] файла\n"
         "                    fwservice.ini рядом с программой идёт первым\n"
         "  --port ИМЯ        порт по имени, например COM5 или \\\\.\\COM12\n";
}

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) { Rescan(); }

// On Windows a port already has its number: COM7 is port 7. The ini file's
// [Ports] entries still come first, so that a port with a name of another
// kind (a virtual port driver's own) can be given a number.
void PortMap::Rescan() {
  table_.clear();
  for (const auto& [number, path] : config_.overrides) {
    if (number < kFirstPort || number > kLastPort || path.empty()) continue;
    table_[number] = path;
  }
  for (const int number : winports::ExistingComPorts()) {
    if (number < kFirstPort || number > kLastPort || table_.count(number) != 0) continue;
    const std::string name = "COM" + std::to_string(number);
    if (NumberOf(name) != 0) continue;  // already named by an entry
    table_[number] = name;
  }
}

// A number the scan did not find still names its port: virtual port drivers
// (and Wine's links to Unix devices) need not register anywhere the scan
// looks, and opening the port is what tells whether it is there.
std::string PortMap::PathFor(int n) const {
  const auto found = table_.find(n);
  if (found != table_.end()) return found->second;
  if (n < kFirstPort || n > kLastPort || config_.overrides.count(n) != 0) return std::string();
  return "COM" + std::to_string(n);
}

int PortMap::NumberOf(const std::string& path) const {
  const std::wstring wanted = Folded(path);
  for (const auto& [number, mapped] : table_) {
    if (Folded(mapped) == wanted) return number;
  }
  const int own = winports::ComNumber(path);
  return own >= kFirstPort && own <= kLastPort && PathFor(own) == "COM" + std::to_string(own) ? own : 0;
}

}  // namespace platform
