#pragma once
// BootLoader: what the device's boot loader does with one good request — the
// identity, the program transfer in pages or blocks, and the settings
// memory's blocks, pieces and records — in the dialect its address selects.
// The line, power and faults are the Simulator's; this is the device only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/DeviceMemory.h"
#include "sim/FrameCodec.h"
#include "sim/Options.h"

namespace sim {

// A reply's status and data, before it becomes a frame.
struct Reply {
  uint8_t status = kOk;
  std::vector<uint8_t> data;
};

class BootLoader {
 public:
  // Keeps references to both; `options` chooses the dialect and identity.
  BootLoader(const Options& options, DeviceMemory& deviceMemory);

  // `commitStatus`: a CommitStatus fault whose status bytes a commit answers.
  Reply Execute(uint8_t command, const std::vector<uint8_t>& d, const Fault* commitStatus);

 private:
  // Sizes of one dialect's program transfer.
  struct Transfer {
    size_t packet;        // bytes per command 10
    size_t block;         // bytes committed by command 20
    size_t addressBytes;  // width of command 20's address
    bool commitStatus;    // command 20 answers two status bytes
  };
  static Transfer ChipTransfer(uint16_t chipType);
  static Transfer TransferFor(const Options& o);

  Reply Identity() const;
  Reply Packet(const std::vector<uint8_t>& d);
  Reply Commit(const std::vector<uint8_t>& d, const Fault* forced);
  Reply ReadSettingsBlock(const std::vector<uint8_t>& d) const;
  Reply PutPiece(const std::vector<uint8_t>& d);
  Reply OpenRecord(const std::vector<uint8_t>& d);
  Reply StoreRecord(const std::vector<uint8_t>& d);

  const Options& opt;
  DeviceMemory& memory;
  const Transfer transfer;
  std::vector<uint8_t> block;  // the page / block being received
  std::array<uint8_t, kSettingsSize> settingsBuffer;
  uint16_t recordAddress = 0;  // command 12: kept for the log only
  uint16_t recordLength = 0;
};

}  // namespace sim
