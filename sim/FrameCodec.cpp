// FrameCodec: checksums and reply frames as the device's boot loader builds them.
#include "sim/FrameCodec.h"

namespace sim {

uint8_t ChecksumOf(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

bool SumsToZero(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return (sum & 0xFF) == 0;
}

Frame BuildReply(uint8_t address, uint8_t status, const std::vector<uint8_t>& data) {
  Frame f;
  f.reserve(data.size() + kMinFrame);
  f.push_back(static_cast<uint8_t>(data.size() + kMinFrame));
  f.push_back(address);
  // A header word of 00 00 would make the program take the reply for a
  // misrouted one; the boot loader answers 01 00 like the request.
  f.push_back(0x01);
  f.push_back(0x00);
  f.push_back(status);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(ChecksumOf(f.data(), f.size()));
  return f;
}

uint32_t Le(const std::vector<uint8_t>& d, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
  return v;
}

}  // namespace sim
