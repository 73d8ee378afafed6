// The serial ports of a USB function, found through SetupAPI: every present
// device with the COM port interface whose hardware id names the function,
// and the port name Windows gave it.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <functional>

#include "platform/UsbLookup.h"
#include "platform/windows/Ports.h"
#include "platform/windows/Text.h"

namespace platform {
namespace {

// GUID_DEVINTERFACE_COMPORT: the interface every COM port driver registers,
// usbser.sys and the adapter vendors' drivers alike.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::wstring RegistryText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD bytes = 0;
  ::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, nullptr, 0, &bytes);
  if (bytes == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return std::wstring();
  // Two spare characters: registry data need not be terminated.
  std::wstring text(bytes / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(&text[0]),
                                           bytes, nullptr)) {
    return std::wstring();
  }
  return text;
}

// The strings of a REG_MULTI_SZ (or the one of a REG_SZ).
std::vector<std::string> Strings(const std::wstring& multi) {
  std::vector<std::string> out;
  for (size_t at = 0; at < multi.size() && multi[at] != L'\0';) {
    size_t end = multi.find(L'\0', at);
    if (end == std::wstring::npos) end = multi.size();
    out.push_back(wintext::Narrow(multi.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

std::string PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return std::string();
  wchar_t name[64] = {};
  DWORD bytes = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  const LONG status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::string();
  return wintext::Narrow(std::wstring(name, wcsnlen(name, bytes / sizeof(wchar_t))));
}

// Calls `visit` for every present COM port device with its port name; stops
// when visit returns false.
void ForEachComPort(const std::function<bool(HDEVINFO, SP_DEVINFO_DATA&, const std::string&)>& visit) {
  HDEVINFO devices = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (devices == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const std::string portName = PortNameOf(devices, device);
    if (winports::ComNumber(portName) == 0) continue;
    if (!visit(devices, device, portName)) break;
  }
  ::SetupDiDestroyDeviceInfoList(devices);
}

}  // namespace

namespace winports {

bool HardwareIdMatches(const std::string& hardwareId, unsigned vendorId, unsigned productId, int interfaceNumber) {
  char device[32];
  std::snprintf(device, sizeof device, "USB\\VID_%04X&PID_%04X", vendorId & 0xFFFFu, productId & 0xFFFFu);
  const std::string id = Upper(hardwareId);
  const std::string prefix = device;
  if (id.compare(0, prefix.size(), prefix) != 0) return false;
  // What follows the ids is a list of "&KEY_value" parts, or nothing.
  const std::string rest = id.substr(prefix.size());
  if (!rest.empty() && rest[0] != '&') return false;
  const size_t mi = rest.find("&MI_");
  if (mi == std::string::npos) return interfaceNumber == 0;
  const std::string value = rest.substr(mi + 4, rest.find('&', mi + 1) - (mi + 4));
  if (value.size() != 2 || !std::isxdigit(static_cast<unsigned char>(value[0])) ||
      !std::isxdigit(static_cast<unsigned char>(value[1]))) {
    return false;
  }
  return std::stoi(value, nullptr, 16) == interfaceNumber;
}

std::string FriendlyNameOf(int portNumber) {
  std::string friendly;
  ForEachComPort([&](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& portName) {
    if (ComNumber(portName) != portNumber) return true;
    const std::vector<std::string> names = Strings(RegistryText(devices, device, SPDRP_FRIENDLYNAME));
    if (!names.empty()) friendly = names.front();
    return false;
  });
  return friendly;
}

}  // namespace winports

// Port names ("COM5"), by number. sysRoot and devRoot are for the Linux
// layer's fake trees and mean nothing here.
std::vector<std::string> FindUsbSerialPorts(uint16_t vendorId, uint16_t productId, int interfaceNumber,
                                            const std::string&, const std::string&) {
  std::vector<std::string> ports;
  ForEachComPort([&](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& portName) {
    for (const std::string& id : Strings(RegistryText(devices, device, SPDRP_HARDWAREID))) {
      if (winports::HardwareIdMatches(id, vendorId, productId, interfaceNumber)) {
        ports.push_back(portName);
        break;
      }
    }
    return true;
  });
  std::sort(ports.begin(), ports.end(),
            [](const std::string& a, const std::string& b) { return winports::ComNumber(a) < winports::ComNumber(b); });
  return ports;
}

}  // namespace platform
