#include "core/StationPort.h"

#include <cstdlib>

#include "core/Ports.h"
#include "core/SinglePortSerial.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/PortMap.h"
#include "platform/SystemSerial.h"
#include "util/IniStore.h"
#include "util/PortTexts.h"

namespace fw {

std::string PortChoice::Label() const { return number > 0 ? "COM" + std::to_string(number) : path; }

bool operator==(const PortChoice& a, const PortChoice& b) { return a.number == b.number && a.path == b.path; }

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "7", "COM7" and "com7" name a COM number: the number, else 0.
int ComNumber(const std::string& text) {
  std::string digits = text;
  if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) digits = text.substr(3);
  return AllDigits(digits) ? std::atoi(digits.c_str()) : -1;
}

// One port: a COM number, or anything holding a path separator as a device
// path ("/dev/ttyUSB0", "\\.\COM40").
bool ParseOnePort(const std::string& text, PortChoice& port, std::string& error) {
  const int n = ComNumber(text);
  if (n >= 0) {
    if (n < 1 || n > 32) {
      error = "--port: номер порта должен быть от 1 до 32, а не " + text;
      return false;
    }
    port = PortChoice{n, std::string()};
    return true;
  }
  if (platform::NameOf(text) != text) {
    port = PortChoice{0, text};
    return true;
  }
  error = "--port: нужен номер 1..32 или путь к порту, а не \"" + text + "\"";
  return false;
}

// One --port value: a port, or (no path separator in it) a list "1,3,5" whose
// items may be ranges "1-8" of COM numbers.
}  // namespace

bool ParsePortList(const std::string& text, std::vector<PortChoice>& ports, std::string& error) {
  if (platform::NameOf(text) != text) {
    PortChoice port;
    if (!ParseOnePort(text, port, error)) return false;
    ports.push_back(port);
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    if (dash != std::string::npos && dash > 0) {
      PortChoice first, last;
      if (!ParseOnePort(item.substr(0, dash), first, error) || !ParseOnePort(item.substr(dash + 1), last, error))
        return false;
      if (first.number == 0 || last.number == 0 || last.number < first.number) {
        error = "--port: в диапазоне нужны номера по возрастанию, а не \"" + item + "\"";
        return false;
      }
      for (int n = first.number; n <= last.number; ++n) ports.push_back(PortChoice{n, std::string()});
    } else {
      PortChoice port;
      if (!ParseOnePort(item, port, error)) return false;
      ports.push_back(port);
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

StationPort::Failure OpenStationPort(const StationPortSetup& setup, StationPort& out,
                                     const std::function<void(const std::string&)>& error,
                                     const std::function<void(const std::string&)>& warn) {
  const PortChoice& port = setup.port;
  // The window's store, only read: the tool makes no file of its own (not
  // even a temporary one that a signal at the wrong moment would leave), and
  // a store that does not exist yet reads as empty.
  const std::string& storePath = setup.storePath;
  const IniStore store(storePath, IniStore::kReadOnly);

  // The port map as the window builds it from the store, and a port given by
  // its path joins it under a number of its own unless it already has one.
  LinkPlatform platform = setup.platform;
  std::unique_ptr<platform::SerialApi> ownedSerial;
  int portNumber = port.number;
  std::string portLabel = portNumber > 0 ? "COM" + std::to_string(portNumber) : std::string();
  // A path outside the port map gets a spare number for the run only; the
  // operator is shown the path, never that number.
  bool numberIsOwn = true;
  if (!platform.serial) {
    platform::PortMapConfig portConfig;
    // A port given by its path needs nothing from the store; a port number
    // means nothing without the store's port map.
    if (store.Unreadable()) {
      const std::string problem = "Не удалось прочитать файл настроек " + storePath;
      if (port.path.empty()) {
        error(problem + ".");
        return StationPort::Failure::File;
      }
      warn(problem + ": его карта портов не используется.");
    }
    portConfig = PortMapFromStore(store);
    // The window's numbers are honoured; the tool never writes the store,
    // so devices new to it are numbered by the same rule for this run only.
    portConfig.devRoot = setup.devRoot;
    portConfig.sysRoot = setup.sysRoot;
    if (!setup.lockDir.empty()) portConfig.lockDir = setup.lockDir;
    if (!port.path.empty()) {
      portLabel = port.path;
      portNumber = platform::PortMap(portConfig).NumberOf(port.path);
      for (int n = SerialChannel::kMaxPorts; portNumber == 0 && n >= 1; --n) {
        if (portConfig.overrides.count(n) == 0) {
          portConfig.overrides[n] = port.path;
          portNumber = n;
          numberIsOwn = false;
        }
      }
      if (portNumber == 0) {
        error("Для порта " + port.path + " не осталось свободного номера COM1..COM32.");
        return StationPort::Failure::Device;
      }
    }
    ownedSerial = platform::MakeSystemSerialApi(portConfig);
    platform.serial = ownedSerial.get();
  } else if (!port.path.empty()) {
    error("Порт по пути " + port.path + " здесь не поддерживается.");
    return StationPort::Failure::Usage;
  }
  // A port named is the only one the run may look at:
  // every other port, the stored one included, may be another program's.
  if (portNumber > 0) {
    ownedSerial = ownedSerial ? std::make_unique<SinglePortSerial>(std::move(ownedSerial), portNumber)
                              : std::make_unique<SinglePortSerial>(*platform.serial, portNumber);
    platform.serial = ownedSerial.get();
  }

  CoreOptions coreOptions;
  coreOptions.iniPath = storePath;
  coreOptions.readOnlyStore = true;
  coreOptions.platform = platform;
  // The tool's files are named relative to the folder it was started in, and
  // stations share that folder: the core stays out of it.
  coreOptions.enterProgramFolder = false;
  coreOptions.openStoredPort = portNumber <= 0;
  out.ownedSerial = std::move(ownedSerial);
  out.core = std::make_unique<ServiceCore>(coreOptions);
  ServiceCore& core = *out.core;
  try {
    core.StartUp();
  } catch (const Exception& e) {
    error(e.Message());
    return StationPort::Failure::File;
  }
  Protocol& link = core.Link();
  if (portNumber > 0) {
    link.ScanPorts();
    if (portNumber > SerialChannel::kMaxPorts || !link.PortsFound[portNumber]) {
      const platform::PortState state =
          portNumber > SerialChannel::kMaxPorts ? platform::PortState::Absent : link.Serial().Examine(portNumber);
      if (state == platform::PortState::NoAccess) {
        error(NoAccessText(portLabel, false));
      } else if (state == platform::PortState::Taken) {
        error(TakenPortText(portLabel, link.Serial().Holder(portNumber)));
      } else if (state == platform::PortState::Blocked) {
        error(BlockedPortText(portLabel, link.Serial().BlockingLock(portNumber)));
      } else {
        error("Порт " + portLabel + " не найден или занят другой программой.");
      }
      return StationPort::Failure::Device;
    }
    link.PortNumber = portNumber;
  } else if (link.PortNumber <= 0) {
    // The link has already said "Нет свободного COM-порта!".
    return StationPort::Failure::Device;
  }
  for (const platform::LeftLock& left : link.Serial().LeftLocks(link.PortNumber)) warn(LeftLockText(left));
  link.SetPortType(static_cast<uint8_t>(setup.portType));
  const std::string described = link.Serial().DescribePort(link.PortNumber);
  out.portText = numberIsOwn ? "COM" + std::to_string(link.PortNumber) + (described.empty() ? "" : ": " + described)
                             : (described.empty() ? port.path : described);
  out.devicePath = described.empty() ? port.path : described;
  return StationPort::Failure::None;
}

}  // namespace fw
