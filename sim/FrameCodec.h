#pragma once
// FrameCodec: the boot loader's own small frame codec — checksum, reply
// frames and little-endian fields. The boot loader is a peer of the program,
// not part of it, so that a mistake in the program's codec cannot hide behind
// the same mistake here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/Options.h"

namespace sim {

constexpr size_t kMinFrame = 6;  // L, address, header word, command, checksum

enum Status : uint8_t { kOk = 0, kUnknownCommand = 1, kBadRequest = 2, kBusy = 255 };

uint8_t ChecksumOf(const uint8_t* bytes, size_t n);
bool SumsToZero(const uint8_t* bytes, size_t n);
Frame BuildReply(uint8_t address, uint8_t status, const std::vector<uint8_t>& data);
// The `width`-byte little-endian value at `at`.
uint32_t Le(const std::vector<uint8_t>& d, size_t at, size_t width);

}  // namespace sim
