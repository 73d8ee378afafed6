#pragma once
// A core started on one station's port alone: every station of a line, and
// every run of the console tool, has its own core, link and serial layer,
// reads the window's store without writing it and leaves the current folder
// alone; none of them looks at any other port.
#include <functional>
#include <memory>
#include <string>

#include "core/PortChoice.h"
#include "core/ServiceCore.h"

namespace fw {

struct StationPortSetup {
  PortChoice port;        // neither number nor path: the stored port
  std::string storePath;  // the window's store, only read
  int portType = 2;
  // Where the port map looks for serial devices (tests point it elsewhere),
  // and the UUCP lock files' folder (empty: the system's).
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
  std::string lockDir;
  LinkPlatform platform;  // serial null: the system's serial layer
  TraceOptions trace;     // the station's own wire trace; none: the store's
};

struct StationPort {
  enum class Failure { None, File, Device, Usage };
  std::unique_ptr<ServiceCore> core;
  std::string portText;    // for the operator: "COM3: /dev/ttyUSB2", or the path
  std::string devicePath;  // the device behind the port, when known
};

// Starts a core on the station's port (ServiceCore::StartUp with the port in
// its options). None, or the failure after telling it through error;
// warnings through warn, before anything else.
StationPort::Failure OpenStationPort(const StationPortSetup& setup, StationPort& out,
                                     const std::function<void(const std::string&)>& error,
                                     const std::function<void(const std::string&)>& warn);

// The device the station's port stands for, links followed: a number
// through the store's port map, a path as it is. What names one device twice
// (COM1 and its path, a link and its target) gives one text; the port's own
// label when it stands for nothing known. Opens nothing.
std::string StationDevice(const StationPortSetup& setup);

}  // namespace fw
