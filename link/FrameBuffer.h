#pragma once
// FrameBuffer: one store for the request being put together and the reply
// being taken apart, so that no frame form can write or read outside it:
// every put and get is checked against its area, and a frame that outgrows
// its area or its length field, or a read past the end of the reply's data,
// raises fw::Exception with the operator's text instead. Values go in and
// come out little-endian, as the devices keep them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace fw {

class FrameBuffer {
 public:
  static constexpr int kBufferSize = 4096;
  static constexpr int kReplyOffset = 2048;  // reply byte k is IoBuffer[2048 + k]
  static constexpr int kAreaSize = 2048;

  std::array<uint8_t, kBufferSize> IoBuffer{};
  int32_t TxLength = 0;
  int32_t RxIndex = 0;
  // End (exclusive) of the readable reply data: the whole area on a new
  // object, nothing while a reply is being received (half a reply, or an
  // echo, is never data), and once a reply has passed its checks the
  // position of its checksum.
  int32_t RxLimit = kAreaSize;

  uint8_t ReplyByte(int k) const;

  // The one-byte length form; the wide form is the protocol's.
  bool CheckReply();
  void ResetFrame();
  void FinishFrame();

  void PutByte(uint8_t value);
  void PutWord(uint16_t value);
  void PutLong(uint32_t value);
  void PutSingle(float value);
  uint8_t GetByte();
  uint16_t GetWord();
  uint32_t GetLong();
  float GetSingle();
  double GetDouble();
};

// Two's complement of the byte sum: the byte that makes the sum of data plus
// it zero modulo 256.
uint8_t FrameChecksum(const uint8_t* data, std::size_t size);

}  // namespace fw
