// The settings memory the simulator starts with, built without a port: tests
// on any OS make settings files from it.
#include <algorithm>
#include <stdexcept>

#include "sim/Simulator.h"

namespace sim {

namespace {
constexpr size_t kSettingsSize = 4096;
}  // namespace

std::array<uint8_t, 4096> MakeSettingsMemory(uint8_t layout, const std::vector<uint16_t>& recordLengths,
                                             uint8_t seed) {
  if (recordLengths.size() > 255) throw std::invalid_argument("more than 255 settings records");
  std::array<uint8_t, 4096> m;
  m.fill(0xFF);
  constexpr size_t kImageStart = 32;  // block 0 is not part of the image
  const size_t table = 4 + 4 * recordLengths.size();
  size_t address = kImageStart + table;
  for (uint16_t len : recordLengths) address += len;
  if (address > kSettingsSize) throw std::invalid_argument("settings records do not fit in 4096 bytes");

  uint8_t* image = m.data() + kImageStart;
  std::fill(image, image + table, 0x00);
  image[0] = static_cast<uint8_t>(recordLengths.size());
  image[1] = layout;
  address = kImageStart + table;
  for (size_t k = 1; k <= recordLengths.size(); ++k) {
    const uint16_t len = recordLengths[k - 1];
    image[4 * k] = static_cast<uint8_t>(address);
    image[4 * k + 1] = static_cast<uint8_t>(address >> 8);
    image[4 * k + 2] = static_cast<uint8_t>(len);
    image[4 * k + 3] = static_cast<uint8_t>(len >> 8);
    for (size_t j = 0; j < len; ++j) m[address + j] = static_cast<uint8_t>(seed + 16 * k + j);
    address += len;
  }
  return m;
}

}  // namespace sim
