#pragma once
// What the service steps send to the device's boot loader (address 244) and
// rely on in its answers. Frames, checksum, busy and retries are the link's.
#include <cstdint>
#include <string>

namespace fw::boot {

constexpr int kAddress = 244;

enum Command : uint8_t {
  kIdentity = 1,      // -> type byte, version word
  kSettingsPut = 4,   // piece index (2), count (2), count bytes -> settings buffer
  kSettingsRead = 5,  // block number (2) -> 32 bytes
  kClose = 6,         // closing request after a download; its answer does not matter
  kSettingsStore = 7, // settings address (2), length (2): buffer -> settings memory
  kChunk = 10,        // chunk index (1), 32 bytes of the page being received
  kRecordOpen = 12,   // settings address (2), length (2): start of one record's write
  kCommit = 20,       // program address (4) -> status A, status B
};

constexpr int kPageSize = 1024;
constexpr int kChunkSize = 32;
constexpr int kChunksPerPage = kPageSize / kChunkSize;
constexpr int kBlockSize = 32;
constexpr int kBlockCount = 128;        // settings blocks 0..127
constexpr int kImageBlocks = kBlockCount - 1;  // the image is blocks 1..127
constexpr int kImageSize = kImageBlocks * kBlockSize;  // 4064

// Firmware versions this program knows how to load.
bool IsAcceptedVersion(uint16_t version);

// The operator's text for a commit's status bytes; empty on success. Bit 0 of
// A is tested first, then bit 1, then B.
std::string CommitStatusText(uint8_t statusA, uint8_t statusB);

}  // namespace fw::boot
