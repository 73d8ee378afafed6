// The wire trace: what the link reports about each exchange (frames with
// their direction, time-outs, retries, purges) on the fake port and clock,
// and the text recorder's lines and file appends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/WireTrace.h"
#include "tests/link/LinkFixture.h"
#include "tests/support/TempFolder.h"

namespace linktest {
namespace {

using fwtest::DeviceReply;

// Each event as one short line, frames with their bytes.
class EventList : public fw::WireTrace {
 public:
  // The direction's integer value indexes the name table, so the table has to list the names in
  // the order of the FrameDirection values.
  void Frame(uint32_t ms, fw::FrameDirection direction, const uint8_t* bytes, std::size_t count) override {
    static const char* const kNames[] = {"request", "echo", "reply", "garbage"};
    events.push_back(std::string(kNames[static_cast<int>(direction)]) + " " +
                     Hex(fwtest::Frame(bytes, bytes + count)));
    // Each handler pushes one event and one time, so times[i] is always the stamp of events[i];
    // the tests index both lists by the same position.
    times.push_back(ms);
  }
  void Timeout(uint32_t ms, const std::string& text) override {
    events.push_back("timeout " + text);
    times.push_back(ms);
  }
  void Retry(uint32_t ms, int attempt, const std::string& reason) override {
    events.push_back("retry " + std::to_string(attempt) + " " + reason);
    times.push_back(ms);
  }
  void Purge(uint32_t ms, bool input) override {
    events.push_back(input ? "purge rx" : "purge tx");
    times.push_back(ms);
  }
  std::vector<std::string> events;
  std::vector<uint32_t> times;
};

// This is the frame that Request(244, 1) puts on the wire; 244 is 0xF4, its second byte.
const fwtest::Frame kIdentityRequest{0x06, 0xF4, 0x01, 0x00, 0x01, 0x04};

class WireTraceTest : public LinkTest {
 protected:
  WireTraceTest() {
    Open(19200);
    link->ReplyTimeout = 100;
    // Every test in this fixture talks at 19200 with a 100 ms reply time-out and records into the
    // member trace.
    link->Trace = &trace;
  }
  // The member trace is destroyed with the fixture, while the link lives in the base, so the link
  // must stop pointing at it first.
  ~WireTraceTest() override { link->Trace = nullptr; }
  EventList trace;
};

TEST_F(WireTraceTest, Rs485ExchangeShowsPurgesRequestEchoAndReply) {
  // Port type 2 with the fake echoing each write gives an exchange that starts with purges of both
  // directions and then reads back its own request as an echo.
  link->SetPortType(2);
  fake.serial.echo = true;
  const fwtest::Frame reply = Sealed({0x08, 0xF4, 0x01, 0x00, 0x00, 0x0A, 0x41});
  fake.serial.device = [&](const fwtest::Frame&) { return DeviceReply(reply, 7); };
  link->Request(244, 1);
  const std::vector<std::string> expected{
      "purge rx", "purge tx", "request " + Hex(kIdentityRequest), "echo " + Hex(kIdentityRequest),
      "reply " + Hex(reply)};
  EXPECT_EQ(trace.events, expected);
  ASSERT_EQ(trace.times.size(), expected.size());
  // The device answers 7 ms after the request, so the reply's stamp minus the request's stamp is 7
  // on the fake clock.
  EXPECT_EQ(trace.times[4] - trace.times[2], 7u) << "stamped with the link's clock when each frame was done";
}

TEST_F(WireTraceTest, FailedAttemptsShowGarbageTimeoutAndRetry) {
  link->SetPortType(0);
  const fwtest::Frame good = Sealed({0x06, 0xF4, 0x01, 0x00, 0x00});
  fwtest::Frame badSum = good;
  // Flipping the low bit of the last byte spoils the sum but keeps the frame's length.
  badSum.back() ^= 1;
  int calls = 0;
  fake.serial.device = [&](const fwtest::Frame&) {
    ++calls;
    if (calls == 1) return DeviceReply();  // silence
    if (calls == 2) return DeviceReply(badSum);
    return DeviceReply(good);
  };
  // Attempt 1 gets silence (time-out, retry 2), attempt 2 gets a bad sum (garbage, time-out, retry
  // 3), and attempt 3 gets the good reply.
  link->Request(244, 1);
  std::vector<std::string> withoutPurges;
  for (const std::string& e : trace.events)
    if (e.rfind("purge", 0) != 0) withoutPurges.push_back(e);
  const std::vector<std::string> expected{
      "request " + Hex(kIdentityRequest), "timeout " + kNoLink,
      "retry 2 " + kNoLink,               "request " + Hex(kIdentityRequest),
      "garbage " + Hex(badSum),           "timeout " + kExchangeError + "(0)",
      "retry 3 " + kExchangeError + "(0)", "request " + Hex(kIdentityRequest),
      "reply " + Hex(good)};
  EXPECT_EQ(withoutPurges, expected);
}

TEST_F(WireTraceTest, TracingLeavesTheWireAndItsTimingAlone) {
  // The same exchange with and without a trace: the same writes at the same
  // virtual times.
  link->SetPortType(2);
  fake.serial.echo = true;
  const fwtest::Frame reply = Sealed({0x06, 0xF4, 0x01, 0x00, 0x00});
  fake.serial.device = [&](const fwtest::Frame&) { return DeviceReply(reply, 3); };
  auto run = [&] {
    const uint32_t start = fake.clock.NowMs();
    const std::size_t first = fake.serial.writes.size();
    link->Request(244, 1);
    link->Request(244, 1);
    std::vector<uint32_t> at;
    // The times are taken relative to each run's start, so both runs can be compared even though
    // the fake clock has moved on.
    for (std::size_t i = first; i < fake.serial.writes.size(); ++i) at.push_back(fake.serial.writes[i].atMs - start);
    return at;
  };
  const std::vector<uint32_t> traced = run();
  link->Trace = nullptr;
  const std::vector<uint32_t> plain = run();
  EXPECT_EQ(traced, plain);
}

// What a replay of the trace needs beside the frames: when a frame's first
// byte came (its line is stamped when it was done), and the bytes of a reply
// that came after its time-out, which the next purge would drop unseen.
TEST_F(WireTraceTest, TextShowsFirstByteTimesAndLateBytes) {
  std::string text;
  // The writer callback collects the text instead of writing the file, and returning 0 reports
  // success.
  fw::TextWireTrace recorder("trace.txt", "COM1", [&](const std::string&, const std::string& data) {
    text += data;
    return 0;
  });
  link->Trace = &recorder;
  link->SetPortType(0);
  const fwtest::Frame reply = Sealed({0x06, 0xF4, 0x01, 0x00, 0x00});
  std::vector<uint32_t> writtenAt;
  fake.serial.device = [&](const fwtest::Frame&) {
    writtenAt.push_back(fake.clock.NowMs());
    // Later than the reply time-out the first time; then 7 ms late, a byte
    // every 2 ms.
    return writtenAt.size() == 1 ? DeviceReply(reply, 150) : DeviceReply(reply, 7, 2);
  };
  link->Request(244, 1);
  recorder.Flush();
  link->Trace = &trace;
  ASSERT_EQ(writtenAt.size(), 2u);

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(" purge ") == std::string::npos) lines.push_back(line.substr(line.find(" ms ") + 4));
  const std::vector<std::string> expected{
      "COM1 request  " + Hex(kIdentityRequest),
      "COM1 timeout  " + kNoLink,
      "COM1 retry    2 after: " + kNoLink,
      "COM1 late     " + Hex(reply),
      "COM1 request  " + Hex(kIdentityRequest),
      "COM1 reply    " + Hex(reply) + " (first byte at " + std::to_string(writtenAt[1] + 7) + " ms)"};
  EXPECT_EQ(lines, expected) << text;
}

TEST(TextWireTrace, LinesAppendedOnFlushOnly) {
  fwtest::TempFolder folder;
  const std::string path = folder.Path() + "/trace.txt";
  {
    fw::TextWireTrace first(path, "COM1");
    fw::TextWireTrace second(path, "COM2");
    const uint8_t bytes[] = {0x06, 0xF4, 0x01, 0x00, 0x01, 0x04};
    first.Frame(1500, fw::FrameDirection::Request, bytes, sizeof bytes);
    second.Purge(1501, true);
    second.Retry(1502, 2, "нет ответа");
    std::ifstream before(path);
    EXPECT_FALSE(before.good()) << "nothing reaches the file before a flush";
    // Each recorder buffers its own lines, so COM2's flush appends them first and COM1's
    // earlier-stamped lines follow at its destruction.
    EXPECT_EQ(second.Flush(), 0);
    first.Timeout(1600, "RS232. Нет связи.");
    first.Note(1601, "backup: done");
  }  // the destructor flushes the rest
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "      1501 ms COM2 purge    rx\n"
            "      1502 ms COM2 retry    2 after: нет ответа\n"
            "      1500 ms COM1 request  06 F4 01 00 01 04\n"
            "      1600 ms COM1 timeout  RS232. Нет связи.\n"
            "      1601 ms COM1 --       backup: done\n");
}

TEST(TextWireTrace, AFileThatCannotBeWrittenIsReportedNotThrown) {
  fw::TextWireTrace trace("/nonexistent-folder/trace.txt", "COM1");
  trace.Purge(1, false);
  // A failed flush returns the errno and throws nothing.
  EXPECT_EQ(trace.Flush(), ENOENT);
  // The failed flush discarded its buffer, so the second flush has nothing to write.
  EXPECT_EQ(trace.Flush(), 0) << "the lines were dropped";
}

}  // namespace
}  // namespace linktest
