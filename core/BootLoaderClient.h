#pragma once
// The service steps' side of the device's boot loader (address 244): its
// command set as verbs. Each verb encodes its request, hands it to the link
// with the reply time-out that command needs and decodes the answer; frames,
// checksum, busy and retries are the link's. A failed exchange is thrown as
// fw::Exception.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/Protocol.h"

namespace fw {
struct RestoreRecord;
}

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
constexpr int kTableBlocks = 3;         // the record table: blocks 1..3

// Firmware versions this program knows how to load.
bool IsAcceptedVersion(uint16_t version);

// What a commit's status bytes say. Bit 0 of A is tested first, then bit 1,
// then B; other bits and codes mean the page was written.
enum class CommitStatus { Written, LowPower, EraseFailed, Addressing1, Addressing2, WriteFailed, WriteFailed2 };
CommitStatus DecodeCommitStatus(uint8_t statusA, uint8_t statusB);
// The operator's text for a failed commit (CommitStatus::Written has none).
std::string CommitFailureText(CommitStatus status);

struct Identity {
  uint8_t type = 0;
  uint16_t version = 0;
};

class BootLoaderClient {
 public:
  explicit BootLoaderClient(Protocol& link) : link_(link) {}

  // Command 1 with the short timeout of the wait for the power cycle.
  void Identify();
  // Type and version from the answer to the last Identify.
  Identity AnsweredIdentity();

  // count settings blocks from first, concatenated; afterEach(k) after the
  // k-th of them (from 1).
  std::vector<uint8_t> ReadBlocks(uint16_t first, uint16_t count, const std::function<void(int)>& afterEach = {});

  // One firmware page: its 32 chunks, then the commit to programAddress,
  // tried three times; a failure after the third is thrown with its text.
  void WritePage(const uint8_t* page, uint32_t programAddress);

  // Marks the settings as reset after a download: the first 20 bytes of
  // block 0 come back with bytes 16..19 set to 00 55 FF AA.
  void ResetSettingsMarks();

  // One record: opened, its bytes put in pieces of 32, stored.
  void WriteRecord(const RestoreRecord& record);
  void OpenRecord(uint16_t address, uint16_t length);
  void PutPiece(uint16_t index, const uint8_t* bytes, uint16_t count);
  void StoreRecord(uint16_t address, uint16_t length);

  // The closing request after a download; whether it is answered does not matter.
  void Close();

 private:
  void RequestBlock(uint16_t number);
  void Commit(uint32_t programAddress);
  void Put(uint16_t index, const uint8_t* bytes, uint16_t count, uint16_t timeoutMs);
  void Store(uint16_t address, uint16_t length, uint16_t timeoutMs);

  Protocol& link_;
};

}  // namespace fw::boot
