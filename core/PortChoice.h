#pragma once
// A port as an operator names it: a COM number ("3", "COM3") or a device
// path ("/dev/ttyUSB0"), and the --port lists "1,3,5" and ranges "1-8" of a
// line of stations.
#include <string>
#include <vector>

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

}  // namespace fw
