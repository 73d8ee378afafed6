/*
 * Builds outgoing frames in the first half of IoBuffer and reads replies from the second.
 * ResetFrame leaves byte 0 for the length, the Put calls append at TxLength, and FinishFrame
 * writes the length and checksum. The Get calls step RxIndex through the reply, each bounded by
 * RxLimit and the area, and throw the operator's text rather than read past them.
 */
#include "link/FrameBuffer.h"

#include <cstring>

#include "link/LinkStrings.h"
#include "platform/Exception.h"

namespace fw {

uint8_t FrameChecksum(const uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  // Bytes 0x10 and 0x20 sum to 0x30, giving 0xD0, and the three then sum to 0x100, zero modulo
  // 256; a sum already zero gives 0x100, which casts to 0.
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

namespace {

// Start of a typed read of `count` reply bytes at `index`, or the operator's
// text when it would run past the received data.
int CheckedReplyOffset(int32_t index, int count, int32_t limit) {
  if (limit > FrameBuffer::kAreaSize) limit = FrameBuffer::kAreaSize;
  // Comparing index with limit - count avoids the sum index + count; with limit 10 and count 4,
  // index 0..6 passes.
  if (index < 0 || count > limit || index > limit - count) throw Exception(LoadStr(kTextReplyTooShort));
  return FrameBuffer::kReplyOffset + index;
}

}  // namespace

uint8_t FrameBuffer::ReplyByte(int k) const {
  if (k < 0 || k >= kAreaSize) throw Exception(LoadStr(kTextReplyTooShort));
  return IoBuffer[kReplyOffset + k];
}

bool FrameBuffer::CheckReply() {
  const int length = IoBuffer[kReplyOffset];  // at most 255: always inside the area
  unsigned sum = 0;
  for (int k = 0; k < length; ++k) sum += IoBuffer[kReplyOffset + k];
  return (sum & 0xFF) == 0;
}

// Starting at 1 skips byte 0, which FinishFrame fills with the length.
void FrameBuffer::ResetFrame() { TxLength = 1; }

void FrameBuffer::FinishFrame() {
  // The length byte counts the whole frame, checksum included; it can say 256
  // (as 0) but no more.
  if (TxLength < 0 || TxLength > 255) throw Exception(LoadStr(kTextFrameTooLong));
  // The length byte is written before the checksum because the checksum covers it; TxLength 5 puts
  // the checksum at byte 5 and the length 6 at byte 0.
  IoBuffer[0] = static_cast<uint8_t>((TxLength + 1) & 0xFF);
  IoBuffer[TxLength] = FrameChecksum(IoBuffer.data(), static_cast<std::size_t>(TxLength));
}

void FrameBuffer::PutByte(uint8_t value) {
  // The last byte of the frame area is kept for the checksum.
  if (TxLength < 0 || TxLength >= kAreaSize - 1) throw Exception(LoadStr(kTextFrameTooLong));
  IoBuffer[TxLength] = value;
  ++TxLength;
}

void FrameBuffer::PutWord(uint16_t value) {
  // Low byte first, as the devices keep values.
  PutByte(static_cast<uint8_t>(value & 0xFF));
  PutByte(static_cast<uint8_t>(value >> 8));
}

void FrameBuffer::PutLong(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) PutByte(static_cast<uint8_t>((value >> shift) & 0xFF));
}

void FrameBuffer::PutSingle(float value) {
  static_assert(sizeof(float) == 4, "IEEE-754 single expected");
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLong(bits);
}

uint8_t FrameBuffer::GetByte() {
  const int at = CheckedReplyOffset(RxIndex, 1, RxLimit);
  // RxIndex moves only after the check passes, so a failed read leaves it where it was.
  RxIndex += 1;
  return IoBuffer[at];
}

uint16_t FrameBuffer::GetWord() {
  const int at = CheckedReplyOffset(RxIndex, 2, RxLimit);
  RxIndex += 2;
  return static_cast<uint16_t>(IoBuffer[at] | (IoBuffer[at + 1] << 8));
}

uint32_t FrameBuffer::GetLong() {
  const int at = CheckedReplyOffset(RxIndex, 4, RxLimit);
  RxIndex += 4;
  uint32_t value = 0;
  // Assembles from the highest byte down, so bytes 78 56 34 12 give 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | IoBuffer[at + i];
  return value;
}

float FrameBuffer::GetSingle() {
  static_assert(sizeof(float) == 4, "IEEE-754 single expected");
  const uint32_t bits = GetLong();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double FrameBuffer::GetDouble() {
  static_assert(sizeof(double) == 8, "IEEE-754 double expected");
  const int at = CheckedReplyOffset(RxIndex, 8, RxLimit);
  RxIndex += 8;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | IoBuffer[at + i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace fw
