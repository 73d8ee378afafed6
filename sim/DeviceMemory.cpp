// DeviceMemory: the memories behind the boot loader's commands.
#include "sim/DeviceMemory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

// The settings memory starts as 4096 zero bytes, the same fill LoadSettings leaves past the end of
// a short file.
DeviceMemory::DeviceMemory() { settings_.fill(0x00); }

void DeviceMemory::LoadSettings(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The whole file is read before the lock is taken, so file input never holds mu_ while other
  // threads wait on it.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kSettingsSize) throw std::runtime_error(path + " is longer than 4096 bytes");
  std::lock_guard<std::mutex> lock(mu_);
  // Cleared first so a file shorter than the last one leaves no old bytes behind: a 100-byte file
  // gives bytes 0-99 from the file and 100-4095 as 0x00.
  settings_.fill(0x00);
  std::copy(bytes.begin(), bytes.end(), settings_.begin());
}

std::map<uint32_t, std::vector<uint8_t>> DeviceMemory::Program() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy made under the lock, so a reader on another thread sees one consistent state while the
  // serving thread keeps committing.
  return program_;
}

std::array<uint8_t, kSettingsSize> DeviceMemory::Settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

void DeviceMemory::SetSettings(const std::array<uint8_t, kSettingsSize>& memory) {
  std::lock_guard<std::mutex> lock(mu_);
  settings_ = memory;
}

bool DeviceMemory::Erased() const {
  std::lock_guard<std::mutex> lock(mu_);
  return erased_;
}

void DeviceMemory::Erase() {
  std::lock_guard<std::mutex> lock(mu_);
  erased_ = true;
}

void DeviceMemory::CommitPage(uint32_t address, const std::vector<uint8_t>& page) {
  std::lock_guard<std::mutex> lock(mu_);
  // A later commit at the same address replaces the earlier page.
  program_[address] = page;
}

std::vector<uint8_t> DeviceMemory::SettingsBlock(uint32_t n) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Block n covers bytes n*32 to n*32+31; n = 127 gives 4064-4095, the last block, which is why n
  // must stay below 128.
  const auto from = settings_.begin() + static_cast<std::ptrdiff_t>(n * 32);
  return std::vector<uint8_t>(from, from + 32);
}

void DeviceMemory::StoreSettings(size_t address, const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  std::copy(bytes, bytes + n, settings_.begin() + static_cast<std::ptrdiff_t>(address));
}

}  // namespace sim
