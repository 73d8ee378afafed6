/*
 * Provides the shared link-test helpers: sealing a frame with its zero-sum byte, hex printing for
 * failure messages, and turning a thrown fw::Exception into its message text. It also builds the
 * LinkTest fixture, which opens the password gate, puts one Protocol on the fake platform, and
 * puts the gate back once the link is gone.
 */
#include "tests/link/LinkFixture.h"

#include <cstdio>

#include "link/FrameBuffer.h"
#include "util/AccessGate.h"
#include "platform/Exception.h"

namespace linktest {

Frame Sealed(Frame bytes) {
  bytes.push_back(fwtest::ZeroSumByte(bytes));
  return bytes;
}

std::string Hex(const Frame& bytes) {
  std::string out;
  char piece[4];
  for (uint8_t b : bytes) {
    // piece holds two hex digits and the terminator, so snprintf never truncates a byte.
    std::snprintf(piece, sizeof piece, "%02X", b);
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string FailureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const fw::Exception& e) {
    return e.Message();
  }
  return std::string();
}

LinkTest::LinkTest() : savedUnlocked_(fw::PasswordUnlocked) {
  fw::PasswordUnlocked = true;
  fake.serial.SetPort(1, fwtest::PortState::Present);
  link = std::make_unique<fw::Protocol>(nullptr, nullptr, fake.Link());
}

// The link is destroyed before PasswordUnlocked is restored, so its teardown still runs with the
// gate open as the test had it.
LinkTest::~LinkTest() {
  link.reset();
  fw::PasswordUnlocked = savedUnlocked_;
}

void LinkTest::Open(uint32_t rate) {
  link->SetBaudRate(rate);
  link->SetActive(true);
  fake.serial.events.clear();
  fake.serial.writes.clear();
  fake.clock.ClearSleeps();
}

Frame LinkTest::ReplyArea(int n) const {
  const auto* start = link->IoBuffer.data() + fw::FrameBuffer::kReplyOffset;
  return Frame(start, start + n);
}

}  // namespace linktest
