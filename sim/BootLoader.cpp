// BootLoader: the boot loader's commands in its four dialects.
#include "sim/BootLoader.h"

#include <algorithm>

namespace sim {

namespace {

// A forced status fails the commit when either low bit of the first byte is set, or when the
// second byte is 1 to 4; a failed commit writes no page.
bool CommitFailed(uint8_t a, uint8_t b) { return (a & 0x03) != 0 || (b >= 1 && b <= 4); }

// Only the dialects other than 240, 241 and 252 accept the settings commands 4, 5, 7 and 12.
bool IsMainDialect(int address) { return address != 240 && address != 241 && address != 252; }

}  // namespace

BootLoader::Transfer BootLoader::ChipTransfer(uint16_t chipType) {
  switch (chipType) {
    case 663:
    // For address 240 the chip type sets the sizes: chips 663 and 664 send 128-byte packets into a
    // 256-byte page, which is two packets per commit.
    case 664: return {128, 256, 3, false};
    case 916:
    case 1172:
    case 7829: return {128, 128, 3, false};
    case 2195: return {64, 64, 3, false};
    default: return {128, 128, 3, false};  // unknown chip: the loader refuses it anyway
  }
}

// Address 241 fills a 1536-byte block with twelve 128-byte packets. Address 252 and the main
// dialect send 32-byte packets with four-byte addresses, get commit status back, and use 4096-byte
// and 1024-byte blocks.
BootLoader::Transfer BootLoader::TransferFor(const Options& o) {
  switch (o.address) {
    case 240: return ChipTransfer(o.chipType);
    case 241: return {128, 1536, 3, false};
    case 252: return {32, 4096, 4, true};
    default: return {32, 1024, 4, true};
  }
}

BootLoader::BootLoader(const Options& options, DeviceMemory& deviceMemory)
    : opt(options), memory(deviceMemory), transfer(TransferFor(options)) {
  // Neither buffer is cleared after a commit, so bytes that no packet overwrote keep their earlier
  // value; only command 12 refills the settings buffer.
  block.assign(transfer.block, 0xFF);
  settingsBuffer.fill(0xFF);
}

Reply BootLoader::Execute(uint8_t command, const std::vector<uint8_t>& d, const Fault* commitStatus) {
  // Commands 1, 10, 20 and 6 work in every dialect, and 6 answers an empty OK. Command 2 erases
  // memory only at address 240.
  switch (command) {
    case 1: return Identity();
    case 10: return Packet(d);
    case 20: return Commit(d, commitStatus);
    case 6: return {};
    default: break;
  }
  if (opt.address == 240 && command == 2) {
    memory.Erase();
    return {};
  }
  if (IsMainDialect(opt.address)) {
    switch (command) {
      case 5: return ReadSettingsBlock(d);
      case 4: return PutPiece(d);
      case 12: return OpenRecord(d);
      case 7: return StoreRecord(d);
      default: break;
    }
  }
  return {kUnknownCommand, {}};
}

Reply BootLoader::Identity() const {
  const uint8_t vLo = static_cast<uint8_t>(opt.version), vHi = static_cast<uint8_t>(opt.version >> 8);
  switch (opt.address) {
    case 240:
      // Chip 663 (0x0297) is answered as {type, 0x97, 0x02}, low byte first.
      return {kOk, {opt.typeByte, static_cast<uint8_t>(opt.chipType), static_cast<uint8_t>(opt.chipType >> 8)}};
    case 241: {
      // The loader skips a word and four bytes before the six header bytes.
      Reply r{kOk, {vLo, vHi, 0, 0, 0, 0}};
      r.data.insert(r.data.end(), opt.headerBytes.begin(), opt.headerBytes.end());
      return r;
    }
    // Version 0x4100 is answered as {type, 0x00, 0x41}.
    default: return {kOk, {opt.typeByte, vLo, vHi}};
  }
}

Reply BootLoader::Packet(const std::vector<uint8_t>& d) {
  const size_t packets = transfer.block / transfer.packet;
  // A packet is its index byte plus exactly one packet of data: with 32-byte packets into a
  // 1024-byte block, that is 33 bytes, index 0 to 31, stored at index × 32.
  if (d.size() != 1 + transfer.packet || d[0] >= packets) return {kBadRequest, {}};
  std::copy(d.begin() + 1, d.end(), block.begin() + static_cast<std::ptrdiff_t>(d[0] * transfer.packet));
  return {};
}

Reply BootLoader::Commit(const std::vector<uint8_t>& d, const Fault* forced) {
  if (d.size() != transfer.addressBytes) return {kBadRequest, {}};
  const uint32_t address = Le(d, 0, transfer.addressBytes);
  // With no forced fault both status bytes are 0, so the page is written.
  const uint8_t a = forced ? forced->statusA : 0;
  const uint8_t b = forced ? forced->statusB : 0;
  if (!CommitFailed(a, b)) memory.CommitPage(address, block);
  // Dialects without commit status answer an empty OK even when a forced status kept the page
  // unwritten.
  if (!transfer.commitStatus) return {};
  return {kOk, {a, b}};
}

Reply BootLoader::ReadSettingsBlock(const std::vector<uint8_t>& d) const {
  if (d.size() != 2) return {kBadRequest, {}};
  const uint32_t n = Le(d, 0, 2);
  if (n >= kSettingsSize / 32) return {kBadRequest, {}};
  return {kOk, memory.SettingsBlock(n)};
}

Reply BootLoader::PutPiece(const std::vector<uint8_t>& d) {
  if (d.size() < 4) return {kBadRequest, {}};
  const size_t index = Le(d, 0, 2), count = Le(d, 2, 2);
  // The index comes from bytes 0–1 and the count from bytes 2–3, followed by exactly count bytes.
  // Index 3 with count 20 fills buffer bytes 96 to 115.
  if (d.size() != 4 + count || index * 32 + count > settingsBuffer.size()) return {kBadRequest, {}};
  std::copy(d.begin() + 4, d.end(), settingsBuffer.begin() + static_cast<std::ptrdiff_t>(index * 32));
  return {};
}

Reply BootLoader::OpenRecord(const std::vector<uint8_t>& d) {
  if (d.size() != 4) return {kBadRequest, {}};
  recordAddress = static_cast<uint16_t>(Le(d, 0, 2));
  recordLength = static_cast<uint16_t>(Le(d, 2, 2));
  // Pieces sent before this command are discarded.
  settingsBuffer.fill(0xFF);
  return {};
}

Reply BootLoader::StoreRecord(const std::vector<uint8_t>& d) {
  if (d.size() != 4) return {kBadRequest, {}};
  const size_t address = Le(d, 0, 2), length = Le(d, 2, 2);
  // An address past the settings memory stores nothing yet still answers OK. A record that runs
  // past the end is cut short: address kSettingsSize − 10 with length 64 stores 10 bytes, taken
  // from the buffer's start.
  if (address < kSettingsSize) {
    const size_t n = std::min(length, kSettingsSize - address);
    memory.StoreSettings(address, settingsBuffer.data(), n);
  }
  return {};
}

}  // namespace sim
