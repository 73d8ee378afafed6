#include "core/StationPort.h"

#include <filesystem>
#include <system_error>

#include "core/Ports.h"
#include "platform/Exception.h"
#include "platform/PortMap.h"
#include "util/IniStore.h"

namespace fw {

StationPort::Failure OpenStationPort(const StationPortSetup& setup, StationPort& out,
                                     const std::function<void(const std::string&)>& error,
                                     const std::function<void(const std::string&)>& warn) {
  CoreOptions options;
  // The window's store, only read: the tool makes no file of its own (not
  // even a temporary one that a signal at the wrong moment would leave), and
  // a store that does not exist yet reads as empty.
  options.iniPath = setup.storePath;
  options.readOnlyStore = true;
  options.platform = setup.platform;
  // The tool's files are named relative to the folder it was started in, and
  // stations share that folder: the core stays out of it.
  options.enterProgramFolder = false;
  options.port = setup.port;
  options.devRoot = setup.devRoot;
  options.sysRoot = setup.sysRoot;
  options.lockDir = setup.lockDir;
  options.portType = setup.portType;
  options.trace = setup.trace;
  out.core = std::make_unique<ServiceCore>(options);
  PortCheck check;
  try {
    check = out.core->StartUp();
  } catch (const Exception& e) {
    error(e.Message());
    return StationPort::Failure::File;
  }
  for (const std::string& warning : check.warnings) warn(warning);
  out.portText = check.portText;
  out.devicePath = check.devicePath;
  switch (check.failure) {
    case PortCheck::Failure::None: return StationPort::Failure::None;
    case PortCheck::Failure::File: break;
    case PortCheck::Failure::Device:
      if (!check.error.empty()) error(check.error);
      return StationPort::Failure::Device;
    case PortCheck::Failure::Usage:
      error(check.error);
      return StationPort::Failure::Usage;
  }
  error(check.error);
  return StationPort::Failure::File;
}

std::string StationDevice(const StationPortSetup& setup) {
  const PortChoice& port = setup.port;
  std::string path = port.path;
  if (path.empty() && port.number > 0) {
    const IniStore store(setup.storePath, IniStore::kReadOnly);
    platform::PortMapConfig portConfig = PortMapFromStore(store);
    portConfig.devRoot = setup.devRoot;
    portConfig.sysRoot = setup.sysRoot;
    path = platform::PortMap(portConfig).PathFor(port.number);
  }
  if (path.empty()) return port.Label();
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::u8path(path), error);
  return error ? path : resolved.u8string();
}

}  // namespace fw
