// The Windows serial layer against a real port: under Wine, a pseudo-terminal
// that sends every byte back, mapped as COM<FWS_TEST_COM_PORT> by
// wine-serial-test.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemSerial.h"

namespace platform_test {
namespace {

using namespace platform;

int LoopPort() {
  const char* text = std::getenv("FWS_TEST_COM_PORT");
  return text != nullptr ? std::atoi(text) : 0;
}

class WindowsSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = LoopPort();
    ASSERT_GT(port_, 0) << "FWS_TEST_COM_PORT names no port; run through wine-serial-test.sh";
    serial_ = MakeSystemSerialApi();
    h_ = serial_->Open(port_, true);
    ASSERT_NE(h_, kInvalidHandle) << "COM" << port_;
    ASSERT_TRUE(serial_->SetLineSettings(h_, {19200, 8, kNoParity, kOneStopBit}));
    ASSERT_TRUE(serial_->SetReadsReturnAtOnce(h_));
  }
  void TearDown() override {
    if (serial_ && h_ != kInvalidHandle) serial_->Close(h_);
  }

  // Collects `count` bytes, each read asking for the rest and waiting up to
  // 100 ms; gives up after 5 s so a lost byte fails the test instead of
  // hanging it. A read that takes more than it was asked for fails it too.
  std::vector<uint8_t> Receive(std::size_t count) {
    std::vector<uint8_t> got(count + 16, 0xEE);
    std::size_t have = 0;
    const uint32_t start = SystemClock().NowMs();
    while (have < count && SystemClock().NowMs() - start < 5000) {
      const std::size_t taken = serial_->Read(h_, got.data() + have, count - have, 100);
      EXPECT_LE(taken, count - have);
      have += taken;
    }
    for (std::size_t k = count; k < got.size(); ++k) EXPECT_EQ(got[k], 0xEE) << "written past the count";
    got.resize(have);
    return got;
  }

  int port_ = 0;
  std::unique_ptr<SerialApi> serial_;
  PortHandle h_ = kInvalidHandle;
};

TEST_F(WindowsSerial, AnIniEntryGivesThePortAnotherNumber) {
  // The looped-back port is registered nowhere Windows lists ports (Wine
  // links it in dosdevices only); its own number opens it all the same.
  platform::PortMapConfig config;
  config.overrides[3] = "COM" + std::to_string(port_);
  std::unique_ptr<SerialApi> mapped = MakeSystemSerialApi(config);
  EXPECT_EQ(mapped->DescribePort(3), "COM" + std::to_string(port_));
  EXPECT_EQ(mapped->DescribePort(33), "");
  serial_->Close(h_);
  h_ = kInvalidHandle;
  const PortHandle viaEntry = mapped->Open(3, true);
  ASSERT_NE(viaEntry, kInvalidHandle);
  const uint8_t byte = 0x3C;
  ASSERT_EQ(mapped->Write(viaEntry, &byte, 1), 1u);
  uint8_t got = 0;
  EXPECT_EQ(mapped->Read(viaEntry, &got, 1, 5000), 1u);
  EXPECT_EQ(got, byte);
  mapped->Close(viaEntry);
}

TEST_F(WindowsSerial, OpenIsExclusiveUntilClose) {
  EXPECT_EQ(serial_->Open(port_, true), kInvalidHandle);
  EXPECT_EQ(serial_->Open(port_, false), kInvalidHandle);
  serial_->Close(h_);
  h_ = kInvalidHandle;
  const PortHandle probe = serial_->Open(port_, false);
  EXPECT_NE(probe, kInvalidHandle);
  serial_->Close(probe);
  h_ = serial_->Open(port_, true);
  EXPECT_NE(h_, kInvalidHandle);
  // Handles are never handed out twice.
  EXPECT_NE(h_, probe);
}

// What a look from outside finds: the port held (here by this program's own
// open), free once closed, and a number with nothing behind it absent.
TEST_F(WindowsSerial, ExamineTellsAHeldPortFromAFreeAndAnAbsentOne) {
  EXPECT_EQ(serial_->Examine(port_), platform::PortState::Taken);
  serial_->Close(h_);
  h_ = kInvalidHandle;
  EXPECT_EQ(serial_->Examine(port_), platform::PortState::Usable);
  EXPECT_EQ(serial_->Examine(31), platform::PortState::Absent);
}

TEST_F(WindowsSerial, NumbersWithoutAPortDoNotOpen) {
  for (int n : {0, 33, 31}) {
    EXPECT_EQ(serial_->Open(n, true), kInvalidHandle) << n;
    EXPECT_EQ(serial_->Open(n, false), kInvalidHandle) << n;
  }
}

TEST_F(WindowsSerial, LineSettingsReadBackAsSetAndBadRecordsAreRefused) {
  const LineSettings cases[] = {{115200, 8, kNoParity, kTwoStopBits}, {9600, 8, kNoParity, kOneStopBit}};
  for (const LineSettings& in : cases) {
    ASSERT_TRUE(serial_->SetLineSettings(h_, in));
    LineSettings back;
    ASSERT_TRUE(serial_->GetLineSettings(h_, back));
    EXPECT_EQ(back.BaudRate, in.BaudRate);
    EXPECT_EQ(back.ByteSize, in.ByteSize);
    EXPECT_EQ(back.StopBits, in.StopBits);
  }
  EXPECT_FALSE(serial_->SetLineSettings(h_, {9600, 9, kNoParity, kOneStopBit}));
  EXPECT_FALSE(serial_->SetLineSettings(h_, {0, 8, kNoParity, kOneStopBit}));
  LineSettings back;
  ASSERT_TRUE(serial_->GetLineSettings(h_, back));
  EXPECT_EQ(back.BaudRate, 9600u);
  EXPECT_TRUE(serial_->SetupQueues(h_, 1 << 20, 1 << 20));
}

TEST_F(WindowsSerial, EveryByteComesBackInOrder) {
  std::vector<uint8_t> sent(3000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
  ASSERT_EQ(serial_->Write(h_, sent.data(), sent.size()), sent.size());
  EXPECT_EQ(Receive(sent.size()), sent);
  uint8_t extra = 0;
  EXPECT_EQ(serial_->ReadByte(h_, extra), 0);
}

TEST_F(WindowsSerial, ReadReturnsWhenAByteArrivesAndTimesOutWithoutOne) {
  const uint32_t start = SystemClock().NowMs();
  uint8_t got = 0;
  EXPECT_EQ(serial_->Read(h_, &got, 1, 150), 0u);
  EXPECT_GE(SystemClock().NowMs() - start, 150u);

  const uint8_t byte = 0x5A;
  ASSERT_EQ(serial_->Write(h_, &byte, 1), 1u);
  // Far longer than the echo takes: a wait that ignored the byte would use
  // all of it and report nothing.
  const uint32_t sent = SystemClock().NowMs();
  EXPECT_EQ(serial_->Read(h_, &got, 1, 5000), 1u);
  EXPECT_LT(SystemClock().NowMs() - sent, 2500u);
  EXPECT_EQ(got, byte);
}

TEST_F(WindowsSerial, PurgeDropsWhatHasArrived) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(serial_->Write(h_, bytes, sizeof bytes), sizeof bytes);
  ASSERT_EQ(Receive(1), std::vector<uint8_t>{1});
  SystemClock().SleepMs(300);
  EXPECT_TRUE(serial_->Purge(h_, true, true));
  uint8_t got = 0;
  EXPECT_EQ(serial_->ReadByte(h_, got), 0);
  EXPECT_EQ(serial_->Read(h_, &got, 1, 50), 0u);
  // The line goes on: the next byte is the next one sent.
  const uint8_t next = 0x77;
  ASSERT_EQ(serial_->Write(h_, &next, 1), 1u);
  EXPECT_EQ(Receive(1), std::vector<uint8_t>{next});
}

// A read for a whole frame returns with what has come of it, never more
// than asked for; without any byte it ends at its time-out.
TEST_F(WindowsSerial, ReadForAFrameReturnsWithItsBytesAndTimesOutWithoutThem) {
  const uint32_t start = SystemClock().NowMs();
  std::vector<uint8_t> none(40);
  EXPECT_EQ(serial_->Read(h_, none.data(), none.size(), 150), 0u);
  EXPECT_GE(SystemClock().NowMs() - start, 150u);

  std::vector<uint8_t> frame(40);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(serial_->Write(h_, frame.data(), frame.size()), frame.size());
  EXPECT_EQ(Receive(frame.size()), frame);
}

TEST_F(WindowsSerial, EscapeResultDoesNotDisturbTheLine) {
  // A pseudo-terminal has no modem lines and Wine answers "not supported";
  // either way the line must still carry data afterwards.
  serial_->SetDtr(h_, true);
  serial_->SetRts(h_, true);
  serial_->SetRts(h_, false);
  const uint8_t byte = 0xA5;
  ASSERT_EQ(serial_->Write(h_, &byte, 1), 1u);
  EXPECT_EQ(Receive(1), std::vector<uint8_t>{0xA5});
}

TEST_F(WindowsSerial, ClosedHandleIsInertAndWaitsItsTimeOut) {
  serial_->Close(h_);
  const PortHandle closed = h_;
  h_ = kInvalidHandle;
  uint8_t byte = 1;
  EXPECT_EQ(serial_->ReadByte(closed, byte), 0);
  EXPECT_EQ(serial_->Write(closed, &byte, 1), 0u);
  EXPECT_FALSE(serial_->Purge(closed, true, false));
  const uint32_t start = SystemClock().NowMs();
  EXPECT_EQ(serial_->Read(closed, &byte, 1, 80), 0u);
  EXPECT_GE(SystemClock().NowMs() - start, 80u);
}

}  // namespace
}  // namespace platform_test
