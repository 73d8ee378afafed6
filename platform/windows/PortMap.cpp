#include <algorithm>
#include <cwctype>

#include "platform/PortMap.h"
#include "platform/windows/Ports.h"
#include "platform/windows/Text.h"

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

const char* PortOptionHelp() {
  return "  --port N          COM-порт 1..32: номер порта Windows (COM5 - это 5), его\n"
         "                    показывает диспетчер устройств; раздел [Ports] файла\n"
         "                    fwservice.ini рядом с программой идёт первым\n"
         "  --port ИМЯ        порт по имени, например COM5 или \\\\.\\COM12\n";
}

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) {
  for (const auto& [number, path] : config_.overrides) {
    if (number >= kFirstPort && number <= kLastPort && !path.empty()) overrides_[number] = path;
  }
  Rescan();
}

// On Windows a port already has its number, COM7 is 7, and keeps it across a
// re-plug: Windows itself remembers it per device. The ini file's [Ports]
// entries still come first, so that a port with a name of another kind (a
// virtual port driver's own) can be given a number. Nothing needs to outlive
// the process, so the remembered table is only the ports seen by the scan.
void PortMap::Rescan() {
  remembered_.clear();
  for (const int number : winports::ExistingComPorts()) {
    if (number < kFirstPort || number > kLastPort || overrides_.count(number) != 0) continue;
    const std::string name = "COM" + std::to_string(number);
    bool named = false;
    for (const auto& entry : overrides_) named = named || Folded(entry.second) == Folded(name);
    if (!named) remembered_[number] = name;
  }
}

// A number the scan did not find still names its port: virtual port drivers
// (and Wine's links to Unix devices) need not register anywhere the scan
// looks, and opening the port is what tells whether it is there.
std::string PortMap::PathFor(int n) const {
  const auto found = overrides_.find(n);
  if (found != overrides_.end()) return found->second;
  if (n < kFirstPort || n > kLastPort) return std::string();
  return "COM" + std::to_string(n);
}

int PortMap::NumberOf(const std::string& path) const {
  const std::wstring wanted = Folded(path);
  for (const auto& [number, mapped] : overrides_) {
    if (Folded(mapped) == wanted) return number;
  }
  const int own = winports::ComNumber(path);
  return own >= kFirstPort && own <= kLastPort && overrides_.count(own) == 0 ? own : 0;
}

std::map<int, std::string> PortMap::Table() const {
  std::map<int, std::string> table = remembered_;
  for (const auto& entry : overrides_) table[entry.first] = entry.second;
  return table;
}

std::string PortMap::IdentityOf(const std::string& ttyName) const { return ttyName; }

}  // namespace platform
