// DeviceLine's contract, the same on both systems: what the program sends is
// read, what the device writes arrives, a wait without bytes times out, a
// wake-up ends the waits for good, and a write nobody takes gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

#include "LinePeer.h"
#include "sim/DeviceLine.h"

namespace {

using simtest::LinePeer;
using Ready = sim::DeviceLine::Ready;
using Bytes = std::vector<uint8_t>;

constexpr int kGenerousMs = 3000;

class DeviceLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = sim::OpenDeviceLine(LinePeer::DeviceOptions(), stopping_);
    peer_ = LinePeer::Open(line_->Name());
    ASSERT_TRUE(peer_) << "cannot open the program's end of " << line_->Name();
  }

  // Everything the line reads within kGenerousMs, up to n bytes.
  Bytes ReadFromLine(size_t n) {
    Bytes out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      const Ready r = line_->Wait(100);
      if (r == Ready::kTimeOut) continue;
      EXPECT_EQ(r, Ready::kData);
      if (r != Ready::kData) break;
      uint8_t buf[64];
      const size_t got = line_->Read(buf, sizeof buf);
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  std::atomic<bool> stopping_{false};
  std::unique_ptr<sim::DeviceLine> line_;
  std::unique_ptr<LinePeer> peer_;
};

TEST_F(DeviceLineTest, WaitWithoutBytesTimesOutAndReadFindsNothing) {
  EXPECT_EQ(line_->Wait(50), Ready::kTimeOut);
  uint8_t buf[8];
  EXPECT_EQ(line_->Read(buf, sizeof buf), 0u);
}

TEST_F(DeviceLineTest, BytesTheProgramSendsAreReadInOrderAcrossSmallReads) {
  Bytes sent(300);
  std::iota(sent.begin(), sent.end(), 0);
  peer_->Write(sent);
  // The line's reads take at most 64 bytes here: the rest must wait its turn.
  EXPECT_EQ(ReadFromLine(sent.size()), sent);
  EXPECT_EQ(line_->Wait(50), Ready::kTimeOut) << "nothing more than what was sent";
}

TEST_F(DeviceLineTest, BytesTheDeviceWritesArrive) {
  const Bytes reply{0x09, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x41, 0xC0};
  size_t done = 0;
  while (done < reply.size()) {
    const long w = line_->Write(reply.data() + done, reply.size() - done, 100);
    ASSERT_GT(w, 0);
    done += static_cast<size_t>(w);
  }
  EXPECT_EQ(peer_->Read(reply.size(), kGenerousMs), reply);
}

TEST_F(DeviceLineTest, WakeEndsAWaitWithoutLimitAndEveryLaterWaitAndPause) {
  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping_ = true;
    line_->Wake();
  });
  EXPECT_EQ(line_->Wait(-1), Ready::kWoken);
  waker.join();
  EXPECT_EQ(line_->Wait(-1), Ready::kWoken);
  EXPECT_FALSE(line_->Pause(60000));
}

TEST_F(DeviceLineTest, PauseSleepsWhileTheRunGoesOn) {
  EXPECT_TRUE(line_->Pause(20));
}

TEST_F(DeviceLineTest, AWriteNobodyTakesGivesUpWithZero) {
  // The program never reads: the line's buffers fill, then a write stalls.
  const Bytes block(4096, 0x55);
  long last = 1;
  for (int i = 0; i < 1024 && last > 0; ++i) last = line_->Write(block.data(), block.size(), 100);
  EXPECT_EQ(last, 0);
}

}  // namespace
