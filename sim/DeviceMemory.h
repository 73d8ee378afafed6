#pragma once
// DeviceMemory: the device's two memories — the committed program pages and
// the 4096-byte settings memory — and whether the chip was erased. The
// serving thread writes them while tests and the executable read them, so
// every access takes the memory's own lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

constexpr size_t kSettingsSize = 4096;

class DeviceMemory {
 public:
  DeviceMemory();

  // The settings memory from a file of at most 4096 bytes, the rest 0x00.
  // Throws std::runtime_error.
  void LoadSettings(const std::string& path);

  std::map<uint32_t, std::vector<uint8_t>> Program() const;
  std::array<uint8_t, kSettingsSize> Settings() const;
  void SetSettings(const std::array<uint8_t, kSettingsSize>& memory);
  bool Erased() const;

  void Erase();
  void CommitPage(uint32_t address, const std::vector<uint8_t>& page);
  // Settings block `n` (32 bytes); n below 128.
  std::vector<uint8_t> SettingsBlock(uint32_t n) const;
  // The first `n` bytes of `bytes` at `address`; address + n within the memory.
  void StoreSettings(size_t address, const uint8_t* bytes, size_t n);

 private:
  mutable std::mutex mu_;
  std::map<uint32_t, std::vector<uint8_t>> program_;
  std::array<uint8_t, kSettingsSize> settings_;
  bool erased_ = false;
};

}  // namespace sim
