/*
 * Reads the trailer from the image's last seven bytes: byte 0 is the type, bytes 1–2 the version
 * and bytes 3–6 the base address, lowest byte first.
 */
#include "link/FirmwareTrailer.h"

namespace fw {

bool ReadTrailer(const std::vector<uint8_t>& image, FirmwareTrailer& out) {
  if (image.size() < kTrailerSize) return false;
  const uint8_t* t = image.data() + image.size() - kTrailerSize;
  out.TargetType = t[0];
  // For example, 0x34 then 0x12 gives version 0x1234.
  out.TargetVersion = static_cast<uint16_t>(t[1] | (t[2] << 8));
  out.BaseAddress = static_cast<uint32_t>(t[3]) | (static_cast<uint32_t>(t[4]) << 8) |
                    (static_cast<uint32_t>(t[5]) << 16) | (static_cast<uint32_t>(t[6]) << 24);
  return true;
}

}  // namespace fw
