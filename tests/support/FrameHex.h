#pragma once
// A frame's bytes as the wire trace writes them ("06 F4 01"), for tests that
// read a trace back against the frames a simulated device heard.
#include <cstdint>
#include <string>
#include <vector>

namespace fwtest {

inline std::string FrameHex(const std::vector<uint8_t>& frame) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : frame) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace fwtest
