// The wire trace of a long download reaches its file only between exchanges:
// a file write (open, lock, megabytes) between a request and its answer would
// hold the line driven while the device is about to reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BootLoaderClient.h"
#include "link/Protocol.h"
#include "link/WireTrace.h"
#include "tests/support/FakeSerialApi.h"
#include "tests/support/ScriptedUi.h"

namespace coretest {
namespace {

using fwtest::Frame;

// What the line looked like at each append to the trace file.
struct AppendSeen {
  std::size_t bytes;
  std::size_t pending;  // echo or reply bytes not read yet
  bool rts;             // the RS485 driver was on
  std::size_t writes;   // requests written so far
};

TEST(TraceFlush, ALongDownloadWritesItsTraceOnlyBetweenExchanges) {
  fwtest::ScriptedUi ui;
  fwtest::FakePlatform fake;
  fake.serial.SetPort(1, fwtest::PortState::Present);
  fake.serial.echo = true;
  fake.serial.device = [](const Frame& request) {
    Frame data;
    if (request[4] == 20) data = {0x00, 0x00};
    return fwtest::DeviceReply(fwtest::ReplyFrame(0xF4, 0x00, data, 1));
  };
  std::vector<AppendSeen> appends;
  std::size_t traced = 0;
  fw::TextWireTrace trace("unused.trace", "COM1", [&](const std::string&, const std::string& data) {
    appends.push_back({data.size(), fake.serial.PendingBytes(), fake.serial.rts, fake.serial.writes.size()});
    traced += data.size();
    return 0;
  });
  {
    fw::Protocol link(nullptr, nullptr, fake.Link());
    link.OpenPort(1);
    link.SetBaudRate(19200);
    link.SetPortType(2);
    link.ReplyTimeout = 100;
    link.Trace = &trace;
    fw::boot::BootLoaderClient client(link);
    // The largest image, 1 MiB: its trace lines fill the buffer three times.
    const std::vector<uint8_t> page(1024, 0x5A);
    for (uint32_t p = 0; p < 1024; ++p) client.WritePage(page.data(), 0x08004000u + p * 1024);
    link.Trace = nullptr;
  }
  ASSERT_GE(appends.size(), 2u) << "the download never filled the trace's buffer";
  for (const AppendSeen& a : appends) {
    EXPECT_EQ(a.pending, 0u) << "written after request " << a.writes << " while its answer was on its way";
    EXPECT_FALSE(a.rts) << "written after request " << a.writes << " with the line driven";
  }
  trace.Flush();
  EXPECT_GT(traced, 3u * (4u << 20));
}

}  // namespace
}  // namespace coretest
