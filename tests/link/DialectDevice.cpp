/*
 * A scripted boot loader for link tests, called with every request frame the fake serial layer
 * delivers. ByType, KeepHeader and ByVersion build dialects 240, 241 and 252 with their block,
 * packet and address widths and identity bytes. operator() checks the frame and records the
 * request with the link's ReplyTimeout and BaudRate and the fake clock time. Packets (command 10)
 * fill a block buffer, which command 20 moves into program at the decoded address unless its
 * status marks a failure. The device keeps pointers to the link and clock, so both must outlive
 * it.
 */
#include "tests/link/DialectDevice.h"

#include <algorithm>

namespace linktest {

using fwtest::Frame;

// block_ starts as blockSize bytes of 0xFF, the same value it is refilled with after each passing
// commit, so bytes no packet wrote stay 0xFF.
DialectDevice::DialectDevice(fw::Protocol& link, fwtest::FakeClock& clock, uint8_t address, int blockSize,
                             int packetSize, int addressBytes, bool statusReply)
    : link_(&link),
      clock_(&clock),
      address_(address),
      blockSize_(blockSize),
      packetSize_(packetSize),
      addressBytes_(addressBytes),
      statusReply_(statusReply),
      block_(static_cast<std::size_t>(blockSize), 0xFF) {}

// Chip type goes out little-endian after 0x5E; for example, 0x1234 gives identity 5E 34 12.
DialectDevice DialectDevice::ByType(fw::Protocol& link, fwtest::FakeClock& clock, uint16_t chipType, int blockSize,
                                    int packetSize) {
  DialectDevice device(link, clock, 240, blockSize, packetSize, 3, false);
  device.identity = {0x5E, static_cast<uint8_t>(chipType & 0xFF), static_cast<uint8_t>(chipType >> 8)};
  return device;
}

// 1536-byte blocks of 128-byte packets make 12 packets per block; the given header follows six
// fixed identity bytes.
DialectDevice DialectDevice::KeepHeader(fw::Protocol& link, fwtest::FakeClock& clock, const Frame& header) {
  DialectDevice device(link, clock, 241, 1536, 128, 3, false);
  device.identity = {0x00, 0x41, 0xE1, 0xE2, 0xE3, 0xE4};
  device.identity.insert(device.identity.end(), header.begin(), header.end());
  return device;
}

// 4096 / 32 gives 128 packets per block, with four-byte commit addresses and a two-byte status
// reply; the version goes out little-endian after the type byte.
DialectDevice DialectDevice::ByVersion(fw::Protocol& link, fwtest::FakeClock& clock, uint8_t type, uint16_t version) {
  DialectDevice device(link, clock, 252, 4096, 32, 4, true);
  device.identity = {type, static_cast<uint8_t>(version & 0xFF), static_cast<uint8_t>(version >> 8)};
  return device;
}

std::vector<uint8_t> DialectDevice::Commands() const {
  std::vector<uint8_t> out;
  for (const SeenRequest& r : requests) out.push_back(r.command);
  return out;
}

std::vector<SeenRequest> DialectDevice::Of(uint8_t command) const {
  std::vector<SeenRequest> out;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
               [command](const SeenRequest& r) { return r.command == command; });
  return out;
}

fwtest::DeviceReply DialectDevice::operator()(const Frame& request) {
  // Normal form only: L, address, 01 00, command, data, checksum.
  unsigned sum = 0;
  for (uint8_t b : request) sum += b;
  if (request.size() < 6 || request[0] != (request.size() & 0xFF) || (sum & 0xFF) != 0 || request[1] != address_ ||
      request[2] != 0x01 || request[3] != 0x00) {
    faults.push_back("malformed request");
    return {};
  }
  const uint8_t command = request[4];
  // Data is everything between the command byte and the trailing checksum.
  const Frame data(request.begin() + 5, request.end() - 1);
  // Recording happens before the silent checks, so unanswered requests still show in requests with
  // the timeout and rate in force.
  requests.push_back({command, data, link_->ReplyTimeout, link_->BaudRate, clock_->NowMs()});

  if (std::find(silentCommands.begin(), silentCommands.end(), command) != silentCommands.end()) return {};
  Frame reply;
  switch (command) {
    case 1:
      if (silentPolls > 0) {
        --silentPolls;
        return {};
      }
      reply = identity;
      break;
    case 2:
      // An erase outside dialect 240 is recorded as a fault but still sets erased.
      if (address_ != 240) faults.push_back("erase in a dialect without it");
      erased = true;
      break;
    case 10: {
      // A packet is one index byte plus packetSize bytes, and the index must be below blocks per
      // packet count. With 1536/128 the valid indexes are 0–11, and packet i lands at offset i ×
      // packetSize.
      const int packets = blockSize_ / packetSize_;
      if (data.size() != static_cast<std::size_t>(1 + packetSize_) || data[0] >= packets) {
        faults.push_back("bad packet of " + std::to_string(data.size()) + " bytes");
        break;
      }
      std::copy(data.begin() + 1, data.end(), block_.begin() + data[0] * packetSize_);
      break;
    }
    case 20: {
      if (data.size() != static_cast<std::size_t>(addressBytes_)) {
        faults.push_back("bad commit of " + std::to_string(data.size()) + " bytes");
        break;
      }
      uint32_t at = 0;
      // The address is read little-endian over addressBytes_; for example, 00 10 02 gives
      // 0x021000.
      for (int i = addressBytes_ - 1; i >= 0; --i) at = (at << 8) | data[static_cast<std::size_t>(i)];
      commitAddresses.push_back(at);
      ++commits_;
      std::pair<uint8_t, uint8_t> status{0, 0};
      if (statusReply_ && commitStatus) status = commitStatus(commits_);
      // Status 0,0 passes. A commit fails if either low bit of the first byte is set or the second
      // byte is 1 to 4.
      const bool failed = (status.first & 0x03) != 0 || (status.second >= 1 && status.second <= 4);
      // A refused write keeps the block, so that the loader may commit it again.
      if (!failed) {
        program[at] = block_;
        std::fill(block_.begin(), block_.end(), 0xFF);
      }
      if (statusReply_) reply = {status.first, status.second};
      break;
    }
    case 6:
      break;
    default:
      faults.push_back("unknown command " + std::to_string(command));
      // An unknown command still gets a frame back, built with 1 where the normal path uses 0, so
      // the loader sees an answer rather than silence.
      return fwtest::DeviceReply(fwtest::ReplyFrame(address_, 1, {}, 0x0001));
  }
  return fwtest::DeviceReply(fwtest::ReplyFrame(address_, 0, reply, 0x0001), 1);
}

}  // namespace linktest
