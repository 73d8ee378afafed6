#pragma once
// SHA-256 from the system's own cryptographic library (nettle on Linux, CNG
// on Windows).
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of size bytes at data.
Sha256Digest Sha256(const uint8_t* data, std::size_t size);

}  // namespace platform
