#pragma once
// A station's port as an operator names it ("3", "COM3", "/dev/ttyUSB0",
// lists "1,3,5" and ranges "1-8"), and a core started on it alone: every
// station of a line has its own core, link and serial layer, and none of
// them looks at any other port.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ServiceCore.h"
#include "platform/SerialApi.h"

namespace fw {

// One port: a COM number (1..32) or a device path.
struct PortChoice {
  int number = 0;
  std::string path;
  // As the operator wrote it, "COM3" for a number: the station's name.
  std::string Label() const;
};
bool operator==(const PortChoice& a, const PortChoice& b);

// One --port value: a port, or (no path separator in it) a list "1,3,5"
// whose items may be ranges "1-8" of COM numbers; appended to ports. False
// with the operator's text in error.
bool ParsePortList(const std::string& text, std::vector<PortChoice>& ports, std::string& error);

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
};

struct StationPort {
  enum class Failure { None, File, Device, Usage };
  std::unique_ptr<platform::SerialApi> ownedSerial;
  std::unique_ptr<ServiceCore> core;
  std::string portText;    // for the operator: "COM3: /dev/ttyUSB2", or the path
  std::string devicePath;  // the device behind the port, when known
};

// Reads the store and the port map as the window does and starts a core on
// the port, its folder left alone and the store never written. None, or the
// failure after telling it through error; warnings through warn.
StationPort::Failure OpenStationPort(const StationPortSetup& setup, StationPort& out,
                                     const std::function<void(const std::string&)>& error,
                                     const std::function<void(const std::string&)>& warn);

}  // namespace fw
