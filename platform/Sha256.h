#pragma once
// SHA-256 from the system's own cryptographic library (nettle on Linux, CNG
// on Windows).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of size bytes at data.
Sha256Digest Sha256(const uint8_t* data, std::size_t size);

// The digest as 64 lower-case hex digits, as sha256sum prints it.
inline std::string Sha256Text(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace platform
