// Reply reception: whatever bytes the line delivers, in whatever pieces and
// with whatever pauses, an exchange either ends in fw::Exception or leaves a
// reply that passes every check, and the typed reads stay inside it.
//
// Input: byte 0 chooses the link's mode, byte 1 the time-outs; the rest is a
// list of pieces, each a control byte and then its bytes:
//   bits 0..4  piece length - 1 (1..32 bytes, fewer at the end of the input)
//   bits 5..6  delay before the piece: 0, 1, 3 or 210 ms (past ByteTimeout)
//   bit 7      the piece begins the answer to the next write (a retry)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "tests/support/FakeSerialApi.h"
#include "platform/Exception.h"

namespace {

struct Piece {
  uint32_t delayMs;
  fwtest::Frame bytes;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t timing = data[1];

  // Answers to successive writes; each is a list of delayed pieces.
  std::vector<std::vector<Piece>> answers(1);
  static constexpr uint32_t kDelays[4] = {0, 1, 3, 210};
  std::size_t at = 2;
  while (at < size) {
    const uint8_t control = data[at++];
    if ((control & 0x80) && !answers.back().empty()) answers.emplace_back();
    const std::size_t want = (control & 0x1F) + 1u;
    const std::size_t take = want < size - at ? want : size - at;
    answers.back().push_back({kDelays[(control >> 5) & 3], fwtest::Frame(data + at, data + at + take)});
    at += take;
  }

  fwtest::FakePlatform fake;
  fake.serial.SetPort(1, fwtest::PortState::Present);
  fake.serial.echo = (mode & 0x20) != 0;
  std::size_t writes = 0;
  fake.serial.device = [&](const fwtest::Frame&) {
    if (writes < answers.size()) {
      uint32_t t = fake.clock.NowMs();
      for (const Piece& p : answers[writes]) {
        t += p.delayMs;
        if (!p.bytes.empty()) fake.serial.ScheduleBytes(t, p.bytes);
      }
    }
    ++writes;
    return fwtest::DeviceReply();
  };

  fw::Protocol link(nullptr, nullptr, fake.Link());
  link.SetPortType(mode & 0x03);
  link.ShortHeader = (mode & 0x04) != 0;
  link.WideLength = (mode & 0x08) != 0;
  link.ReplyTimeout = static_cast<uint16_t>((timing & 0x0F) * 10);
  link.ByteTimeout = static_cast<uint16_t>(((timing >> 4) + 1) * 20);
  link.SetBaudRate(19200);
  link.OpenPort(1);
  Require(link.IsOpen());

  link.BeginRequest(244, 1);
  link.PutWord(0x1234);
  bool ok = true;
  try {
    if (mode & 0x10) link.ExchangeOnce();
    else link.Exchange();
  } catch (const fw::Exception&) {
    ok = false;
  }
  if (!ok) return 0;

  // A reply that got through: its length, checksum, header and status hold.
  const int status = link.StatusPosition();
  const int first = link.FirstDataPosition();
  const int length = link.WideLength ? link.ReplyByte(0) | (link.ReplyByte(1) << 8) : link.ReplyByte(0);
  Require(length >= first + 1 && length <= fw::FrameBuffer::kAreaSize);
  unsigned sum = 0;
  for (int k = 0; k < length; ++k) sum += link.ReplyByte(k);
  Require((sum & 0xFF) == 0);
  Require(link.ReplyByte(status) != 255);
  bool headerSeen = false;
  for (int k = link.WideLength ? 2 : 1; k < status; ++k) headerSeen = headerSeen || link.ReplyByte(k) != 0;
  Require(headerSeen);
  Require(link.RxIndex == first);

  // Typed reads hand out exactly the data bytes, then refuse.
  int got = 0;
  try {
    for (;;) {
      link.GetByte();
      ++got;
      Require(got <= length);
    }
  } catch (const fw::Exception&) {
  }
  Require(got == length - 1 - first);
  link.RxIndex = first;
  try {
    std::string text;
    link.GetString(text);
    Require(text.size() <= 3u * static_cast<std::size_t>(length));
  } catch (const fw::Exception&) {
  }
  return 0;
}
