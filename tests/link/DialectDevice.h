#pragma once
// The boot loaders of the library's own dialects (addresses 240, 241, 252)
// as a FakeSerialApi device: answers command 1 with the dialect's identity,
// collects packets (command 10) into a block, commits it (command 20),
// erases (command 2, dialect 240) and finishes (command 6). It records every
// request with the link's ReplyTimeout and line rate at the moment of the
// write, so that a test can check what the loader set for each command.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/Protocol.h"
#include "tests/support/FakeSerialApi.h"

namespace linktest {

struct SeenRequest {
  uint8_t command;
  fwtest::Frame data;
  uint16_t replyTimeout;
  uint32_t baudRate;
  uint32_t atMs;
};

class DialectDevice {
 public:
  // blockSize/packetSize: what the dialect expects; addressBytes: width of
  // command 20's address; statusReply: command 20 answers two status bytes.
  DialectDevice(fw::Protocol& link, fwtest::FakeClock& clock, uint8_t address, int blockSize, int packetSize,
                int addressBytes, bool statusReply);

  static DialectDevice ByType(fw::Protocol& link, fwtest::FakeClock& clock, uint16_t chipType, int blockSize,
                              int packetSize);
  static DialectDevice KeepHeader(fw::Protocol& link, fwtest::FakeClock& clock, const fwtest::Frame& header);
  static DialectDevice ByVersion(fw::Protocol& link, fwtest::FakeClock& clock, uint8_t type, uint16_t version);

  // ---- Behaviour
  fwtest::Frame identity;        // data of the reply to command 1
  int silentPolls = 0;           // identity polls that go unanswered (still switched off)
  std::vector<uint8_t> silentCommands;  // commands never answered
  // Status pair of the n-th command 20 (1-based), dialect 252 only.
  std::function<std::pair<uint8_t, uint8_t>(int)> commitStatus;

  // ---- Record
  std::vector<SeenRequest> requests;  // every request addressed to the device
  std::vector<uint32_t> commitAddresses;
  std::map<uint32_t, fwtest::Frame> program;  // blocks committed with a passing status
  std::vector<std::string> faults;             // requests the dialect would refuse
  bool erased = false;

  std::vector<uint8_t> Commands() const;
  // Requests of one command.
  std::vector<SeenRequest> Of(uint8_t command) const;

  fwtest::DeviceReply operator()(const fwtest::Frame& request);

 private:
  fw::Protocol* link_;
  fwtest::FakeClock* clock_;
  uint8_t address_;
  int blockSize_;
  int packetSize_;
  int addressBytes_;
  bool statusReply_;
  fwtest::Frame block_;
  int commits_ = 0;
};

}  // namespace linktest
