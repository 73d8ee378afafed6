#pragma once
// The firmware file (.rom): whole 1024-byte pages from its start, and a 7-byte
// trailer at its end: type byte, version word, base address (little-endian).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct FirmwareTrailer {
  uint8_t TargetType = 0;
  uint16_t TargetVersion = 0;
  uint32_t BaseAddress = 0;
};

constexpr std::size_t kTrailerSize = 7;

// False when the image is too short to hold a trailer.
bool ReadTrailer(const std::vector<uint8_t>& image, FirmwareTrailer& out);
// Whole pages that a download sends; bytes after the last whole page are not sent.
std::size_t PageCount(std::size_t imageSize);

// The file filter of the firmware dialog.
inline constexpr char kFirmwareFileFilter[] = "Файлы прошивок (*.rom)|*.rom";

}  // namespace fw
