#pragma once
// FrameBuffer: where a request is put together and a reply taken apart, so
// that every protocol form shares one bounds-checked store. Bytes 0..2047 of
// IoBuffer hold the outgoing frame, bytes 2048..4095 the reply; values go in
// and come out little-endian.
//
// Bounds: every put and get stays inside its area. A frame that outgrows its
// area or its length field, and a read past the end of the received reply's
// data, raise fw::Exception with an operator text; nothing is ever read or
// written outside IoBuffer.
#include <array>
#include <cstdint>
#include <string>

#include "link/BaseDevice.h"

namespace fw {

class FrameBuffer : public BaseDevice {
 public:
  static constexpr int kBufferSize = 4096;
  static constexpr int kReplyOffset = 2048;  // reply byte k is IoBuffer[2048 + k]
  static constexpr int kAreaSize = 2048;

  using BaseDevice::BaseDevice;

  std::array<uint8_t, kBufferSize> IoBuffer{};
  int32_t TxLength = 0;
  int32_t RxIndex = 0;
  // End (exclusive) of the readable reply data: the whole area on a new
  // object, nothing while a reply is being received, and once a reply has
  // passed its checks the position of its checksum.
  int32_t RxLimit = kAreaSize;

  uint8_t ReplyByte(int k) const;  // bounds-checked view of the reply area

  virtual bool CheckReply();
  virtual void ResetFrame();
  virtual void FinishFrame();
  virtual void PutChar(uint8_t value) = 0;
  virtual void PutByte(uint8_t value);
  virtual void PutWord(uint16_t value);
  virtual void PutLong(uint32_t value);
  virtual void PutSingle(float value);
  virtual uint8_t GetChar() = 0;
  virtual uint8_t GetByte();
  virtual uint16_t GetWord();
  virtual uint32_t GetLong();
  virtual float GetSingle();
  virtual double GetDouble();
  virtual void GetString(std::string& out);
  virtual void BeginRequest(int address, uint8_t command);
  virtual void Exchange() = 0;
  virtual void ExchangeOnce() = 0;
  virtual void Request(int address, uint8_t command);
  virtual int QueryAddress();
  virtual void LoadFirmwareByType(const std::string& fileName, bool checkType, double clockHz,
                                  uint16_t expectedType) = 0;
  virtual void LoadFirmwareKeepHeader(const std::string& fileName) = 0;
  virtual void LoadFirmwareByVersion(const std::string& fileName) = 0;
};

// Two's complement of the byte sum: the byte that makes the sum of data plus
// it zero modulo 256.
uint8_t FrameChecksum(const uint8_t* data, std::size_t size);

}  // namespace fw
