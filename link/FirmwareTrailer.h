#pragma once
// The 7 bytes at the end of a firmware image that say what it is for and
// where it goes: type byte, version word, base address, all little-endian.
// Read by the service download and by the library's version-checking loader.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fw {

struct FirmwareTrailer {
  uint8_t TargetType = 0;
  uint16_t TargetVersion = 0;
  uint32_t BaseAddress = 0;
};

constexpr std::size_t kTrailerSize = 7;

// False (and out untouched) when the image is too short to hold a trailer.
bool ReadTrailer(const std::vector<uint8_t>& image, FirmwareTrailer& out);

}  // namespace fw
