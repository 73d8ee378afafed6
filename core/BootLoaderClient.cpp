/*
 * Turns each boot-loader command into one request on the shared link, with the reply time-out set
 * for that command, and decodes what its answer holds. A firmware page goes as chunks and then a
 * retried commit. A settings record goes as an open, 32-byte pieces and a store, all under the
 * long record time-out. The settings marks reuse the same put and store requests on block 0 with
 * the short block time-out. Of the answers, only a commit's is judged, and a bad status is thrown
 * with the operator's text.
 */
#include "core/BootLoaderClient.h"

#include "core/SettingsFile.h"
#include "link/Loaders.h"
#include "platform/Exception.h"

namespace fw::boot {

namespace {

constexpr uint16_t kBlockTimeoutMs = 500;
constexpr uint16_t kCommitTimeoutMs = 800;
// Settings memory is written while the device holds the answer back.
constexpr uint16_t kRecordTimeoutMs = 3000;
// Together with the pause below: a commit is tried at most three times, 50 ms apart, before its
// failure is thrown.
constexpr int kCommitAttempts = 3;
constexpr uint32_t kCommitPauseMs = 50;

// Bytes 0..19 of block 0: the marks at 16..19 and the 16 bytes before them, which go back
// unchanged.
constexpr int kMarkedBytes = 20;

}  // namespace

bool IsAcceptedVersion(uint16_t version) {
  return version == 0x4000 || version == 0x4100 || version == 0x5000;
}

// Bit 0 of A wins over bit 1, and A over B: A = 0x03 gives LowPower whatever B is, and A = 0 with
// B = 5 gives Written.
CommitStatus DecodeCommitStatus(uint8_t statusA, uint8_t statusB) {
  if (statusA & 0x01) return CommitStatus::LowPower;
  if (statusA & 0x02) return CommitStatus::EraseFailed;
  switch (statusB) {
    case 1: return CommitStatus::Addressing1;
    case 2: return CommitStatus::Addressing2;
    case 3: return CommitStatus::WriteFailed;
    case 4: return CommitStatus::WriteFailed2;
    default: return CommitStatus::Written;
  }
}

std::string CommitFailureText(CommitStatus status) {
  switch (status) {
    case CommitStatus::LowPower: return "Низкое питание устройства(1).";
    case CommitStatus::EraseFailed: return "Ошибка стирания памяти программ.";
    case CommitStatus::Addressing1: return "Ошибка адресации (1).";
    case CommitStatus::Addressing2: return "Ошибка адресации (2).";
    case CommitStatus::WriteFailed: return "Сбой при записи.";
    case CommitStatus::WriteFailed2: return "Сбой при записи(2).";
    case CommitStatus::Written: break;
  }
  return std::string();
}

void BootLoaderClient::Identify() { loader::PollIdentity(link_, kAddress); }

// Reads the type byte and then the version word, the order of command 1's answer, from the answer
// the link holds last.
Identity BootLoaderClient::AnsweredIdentity() {
  Identity identity;
  identity.type = link_.GetByte();
  identity.version = link_.GetWord();
  return identity;
}

std::vector<uint8_t> BootLoaderClient::ReadBlocks(uint16_t first, uint16_t count,
                                                  const std::function<void(int)>& afterEach) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count) * kBlockSize);
  // k counts from 1 so that afterEach gets the number of blocks done: first = 1, count = 3
  // requests blocks 1, 2 and 3 and returns 96 bytes.
  for (int k = 1; k <= count; ++k) {
    RequestBlock(static_cast<uint16_t>(first + k - 1));
    for (int i = 0; i < kBlockSize; ++i) bytes.push_back(link_.GetByte());
    if (afterEach) afterEach(k);
  }
  return bytes;
}

void BootLoaderClient::RequestBlock(uint16_t number) {
  link_.BeginRequest(kAddress, kSettingsRead);
  link_.PutWord(number);
  link_.Exchange(kBlockTimeoutMs);
}

void BootLoaderClient::WritePage(const uint8_t* page, uint32_t programAddress) {
  loader::SendPackets(link_, kAddress, page, kPageSize, kChunkSize);
  // Only the commit is repeated; the page's chunks are sent once.
  loader::WithRetries(link_, kCommitAttempts, kCommitPauseMs, [&] { Commit(programAddress); });
}

void BootLoaderClient::Commit(uint32_t programAddress) {
  link_.BeginRequest(kAddress, kCommit);
  link_.PutLong(programAddress);
  link_.Exchange(kCommitTimeoutMs);
  // A is judged before B is read: a bad A in a short answer is still its own failure.
  const CommitStatus a = DecodeCommitStatus(link_.GetByte() & 0x03, 0);
  // The mask keeps only the two bits the decoder tests, and B passed as 0 leaves A alone to
  // decide; a throw here or below is what the three tries in WritePage repeat.
  if (a != CommitStatus::Written) throw Exception(CommitFailureText(a));
  // A passed as 0 leaves only B's code to decide.
  const CommitStatus b = DecodeCommitStatus(0, link_.GetByte());
  if (b != CommitStatus::Written) throw Exception(CommitFailureText(b));
}

void BootLoaderClient::ResetSettingsMarks() {
  // Only the bytes put back are taken from the answer.
  RequestBlock(0);
  uint8_t head[kMarkedBytes];
  for (uint8_t& b : head) b = link_.GetByte();
  // Only the four marks change; bytes 0..15 keep the values just read.
  head[16] = 0x00;
  head[17] = 0x55;
  head[18] = 0xFF;
  head[19] = 0xAA;
  // Put as piece 0 of the settings buffer, then stored at settings address 0 with the same 20-byte
  // length.
  Put(0, head, kMarkedBytes, kBlockTimeoutMs);
  Store(0, kMarkedBytes, kBlockTimeoutMs);
}

void BootLoaderClient::WriteRecord(const RestoreRecord& record) {
  OpenRecord(record.deviceAddress, record.deviceLength);
  const std::size_t count = record.bytes.size();
  // A 70-byte record goes as piece 0 (bytes 0..31), piece 1 (32..63) and piece 2 with the last 6;
  // an empty record is still opened and stored.
  for (std::size_t at = 0, piece = 0; at < count; at += kBlockSize, ++piece) {
    const std::size_t size = count - at < static_cast<std::size_t>(kBlockSize) ? count - at : kBlockSize;
    PutPiece(static_cast<uint16_t>(piece), record.bytes.data() + at, static_cast<uint16_t>(size));
  }
  StoreRecord(record.deviceAddress, record.deviceLength);
}

void BootLoaderClient::OpenRecord(uint16_t address, uint16_t length) {
  link_.BeginRequest(kAddress, kRecordOpen);
  link_.PutWord(address);
  link_.PutWord(length);
  link_.Exchange(kRecordTimeoutMs);
}

void BootLoaderClient::PutPiece(uint16_t index, const uint8_t* bytes, uint16_t count) {
  Put(index, bytes, count, kRecordTimeoutMs);
}

void BootLoaderClient::StoreRecord(uint16_t address, uint16_t length) { Store(address, length, kRecordTimeoutMs); }

void BootLoaderClient::Put(uint16_t index, const uint8_t* bytes, uint16_t count, uint16_t timeoutMs) {
  link_.BeginRequest(kAddress, kSettingsPut);
  link_.PutWord(index);
  link_.PutWord(count);
  for (uint16_t i = 0; i < count; ++i) link_.PutByte(bytes[i]);
  link_.Exchange(timeoutMs);
}

void BootLoaderClient::Store(uint16_t address, uint16_t length, uint16_t timeoutMs) {
  link_.BeginRequest(kAddress, kSettingsStore);
  link_.PutWord(address);
  link_.PutWord(length);
  link_.Exchange(timeoutMs);
}

void BootLoaderClient::Close() { loader::Finish(link_, kAddress, kBlockTimeoutMs); }

}  // namespace fw::boot
