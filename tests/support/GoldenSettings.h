#pragma once
// The device behind the golden settings file tests/core/golden/device-4100.nstr.
// That file was made once, by a backup of a simulated device holding exactly
// the settings memory below, and is kept as it was written: every .nstr a
// technician has saved must stay readable, so the file's bytes may never
// change, whatever becomes of the code that reads and writes them.
//
// The memory is spelled out here rather than taken from the simulator's
// helpers, so that nothing the tests exercise can move it.
#include <array>
#include <cstdint>
#include <vector>

namespace fwtest {

constexpr uint16_t kGoldenVersion = 0x4100;
constexpr uint8_t kGoldenLayout = 2;

struct GoldenRecord {
  uint16_t address;  // settings address
  uint16_t length;   // bytes, the last 4 never transferred
};
inline const std::vector<GoldenRecord>& GoldenRecords() {
  static const std::vector<GoldenRecord> records{{48, 12}, {60, 40}, {100, 70}};
  return records;
}

// Block 0 blank (0xFF); every other settings address a holds (37a + 11) mod
// 256, except the record table at address 32: count 3, layout 2, then the
// records' addresses and lengths.
inline std::array<uint8_t, 4096> GoldenDeviceMemory() {
  std::array<uint8_t, 4096> memory{};
  for (std::size_t a = 0; a < memory.size(); ++a) {
    memory[a] = a < 32 ? 0xFF : static_cast<uint8_t>(a * 37 + 11);
  }
  const uint8_t table[] = {3, 2, 0, 0, 48, 0, 12, 0, 60, 0, 40, 0, 100, 0, 70, 0};
  for (std::size_t i = 0; i < sizeof table; ++i) memory[32 + i] = table[i];
  return memory;
}

// The settings image of that memory: blocks 1..127.
inline std::vector<uint8_t> GoldenImage() {
  const auto memory = GoldenDeviceMemory();
  return std::vector<uint8_t>(memory.begin() + 32, memory.end());
}

}  // namespace fwtest
