#pragma once
// Options: what one simulated device is — its dialect, identity, line, power
// behaviour, starting memory and staged faults — and the form of a request.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Faults.h"

namespace sim {

struct Options {
  int address = 244;            // 244 main; 240, 241, 252 library dialects
  bool echo = false;            // echo every request first, as an RS485 line does
  uint32_t baud = 0;            // pace bytes at this line rate (8N2, 11 bits); 0: no pacing
  uint8_t typeByte = 0x01;      // identity reply: type byte
  uint16_t version = 0x4100;    // identity reply: version word
  uint16_t chipType = 663;      // dialect 240: type code in the identity reply
  std::array<uint8_t, 6> headerBytes{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}};  // dialect 241
  int powerCyclePolls = 0;      // stay silent until this many identity polls passed
  int replugPauseMs = 0;        // > 0: the first identity poll unplugs the device (as a
                                // hang-up) and it comes back after this many ms
  bool waitForPowerOn = false;  // stay silent until PowerOn() (stdin line in the executable)
  std::string settingsIn;       // settings memory (4096 bytes) loaded from here
  std::vector<Fault> faults;
  std::string linkPath;         // when set: a symlink to the slave, kept current across
                                // hang-ups; made by Start(), removed by Stop()
  bool log = false;             // each request and reply in hex on stderr
  std::string portName;         // Windows: the COM port to serve ("COM5"); Linux makes
                                // a pseudo-terminal instead
  // Notes every open of the slave by anyone else and every change of its
  // line settings (see LineEvents); the pseudo-terminal Start() made only.
  bool watchLine = false;
};

// One request as received (the frame's bytes, echo not included).
using Frame = std::vector<uint8_t>;

}  // namespace sim
