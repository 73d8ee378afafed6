#pragma once
// The program's end of the simulator's line, for the tests of DeviceLine's
// contract that run on both systems: the pseudo-terminal's slave on Linux
// (linux/LinePeer.cpp), the other COM port of a linked pair on Windows
// (windows/LinePeer.cpp, the ports named by FWS_TEST_DEVICE_PORT and
// FWS_TEST_PROGRAM_PORT).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Options.h"

namespace simtest {

class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // The options that open the device end of this system's line.
  static sim::Options DeviceOptions();
  // The program's end of the line whose device end is named `deviceName`;
  // null when it cannot be opened.
  static std::unique_ptr<LinePeer> Open(const std::string& deviceName);

  virtual void Write(const std::vector<uint8_t>& bytes) = 0;
  // Up to n bytes; fewer when timeoutMs pass first.
  virtual std::vector<uint8_t> Read(size_t n, int timeoutMs) = 0;
};

}  // namespace simtest
