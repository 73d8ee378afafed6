// The shared frame reader on the fake port and the fake clock: how the bytes
// of a frame may arrive (at once, byte by byte, with gaps around the byte
// time-out, with the next frame behind them), the first-byte deadline, the
// length forms and limits, a stop request, and the naps on a paced line.
#include "link/FrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/link/LinkFixture.h"
#include "tests/support/FakeSerialApi.h"

namespace linktest {
namespace {

using fwtest::Frame;

// Bytes that arrive from atMs (after the receive starts) on, one every gapMs.
struct Chunk {
  uint32_t atMs;
  Frame bytes;
  uint32_t gapMs = 0;
};

class FrameReaderTest : public ::testing::Test {
 protected:
  FrameReaderTest() : reader(fake.serial, fake.clock) {
    fake.serial.SetPort(1, fwtest::PortState::Present);
    handle = fake.serial.Open(1, true);
    reader.port = [this] { return handle; };
    reader.pump = [this] { ++pumps; };
    rules.firstByteMs = 100;
    rules.byteTimeoutMs = 50;
    rules.capacity = sizeof frame;
  }

  void Arrive(const std::vector<Chunk>& chunks) {
    const uint32_t start = fake.clock.NowMs();
    for (const Chunk& c : chunks) fake.serial.ScheduleBytes(start + c.atMs, c.bytes, c.gapMs);
  }
  // The receive's failure text ("" when it took a frame), and how long it took.
  std::string Receive(std::size_t* length = nullptr, uint32_t* tookMs = nullptr) {
    const uint32_t start = fake.clock.NowMs();
    std::string failure = FailureOf([&] {
      const std::size_t n = reader.Receive(frame, rules);
      if (length != nullptr) *length = n;
    });
    if (tookMs != nullptr) *tookMs = fake.clock.NowMs() - start;
    return failure;
  }
  Frame Taken(std::size_t n) const { return Frame(frame, frame + n); }

  fwtest::FakePlatform fake;
  fw::FrameReader reader;
  platform::PortHandle handle{};
  fw::FrameRules rules;
  uint8_t frame[300] = {};
  int pumps = 0;
};

const Frame kSix{0x06, 0xF4, 0x00, 0x00, 0x00, 0x06};

// ---- Arrival patterns

struct ArrivalCase {
  const char* name;
  std::vector<Chunk> chunks;
  std::string failure;
  std::size_t received;  // bytes of the frame taken, also on a failure
  uint32_t tookMs;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class ArrivalTest : public FrameReaderTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTest, FrameIsTakenOrFailsAtItsMoment) {
  const ArrivalCase& c = GetParam();
  Arrive(c.chunks);
  std::size_t length = 0;
  uint32_t took = 0;
  EXPECT_EQ(Receive(&length, &took), c.failure);
  EXPECT_EQ(reader.Received(), c.received);
  EXPECT_EQ(took, c.tookMs);
  if (c.failure.empty()) {
    EXPECT_EQ(length, c.received);
    EXPECT_EQ(Hex(Taken(length)), Hex(kSix));
  }
  EXPECT_GT(pumps, 0) << "window messages run while the frame comes in";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ArrivalTest,
    ::testing::Values(
        ArrivalCase{"AllAtOnce", {{5, kSix}}, "", 6, 5},
        ArrivalCase{"ByteByByte", {{5, kSix, 1}}, "", 6, 10},
        ArrivalCase{"GapsJustUnderTheByteTimeout", {{0, kSix, 50}}, "", 6, 250},
        ArrivalCase{"GapsJustOverTheByteTimeout", {{0, kSix, 52}}, kByteTimeout, 1, 51},
        // One pause in the middle: three bytes at once, the rest after it.
        ArrivalCase{"PauseMidFrameUnder", {{0, {0x06, 0xF4, 0x00}}, {50, {0x00, 0x00, 0x06}}}, "", 6, 50},
        ArrivalCase{"PauseMidFrameOver", {{0, {0x06, 0xF4, 0x00}}, {52, {0x00, 0x00, 0x06}}}, kByteTimeout, 3, 51},
        ArrivalCase{"LastByteNeverComes", {{0, {0x06, 0xF4, 0x00, 0x00, 0x00}}}, kByteTimeout, 5, 51},
        // The deadline is 100 ms; the poll just past it still takes the byte.
        ArrivalCase{"FirstByteAtTheDeadline", {{100, kSix}}, "", 6, 100},
        ArrivalCase{"FirstByteJustPastTheDeadline", {{101, kSix}}, "", 6, 101},
        ArrivalCase{"FirstByteTooLate", {{102, kSix}}, kNoLink, 0, 101},
        ArrivalCase{"Silent", {}, kNoLink, 0, 101},
        ArrivalCase{"LengthBelowTheShortest", {{0, {0x05, 0xF4, 0x00, 0x00, 0x07}}}, kNoLink, 1, 0}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

// ---- Frame forms and limits

TEST_F(FrameReaderTest, WideLengthComesInTwoBytesThatMayArriveApart) {
  rules.wideLength = true;
  const Frame wide = Sealed({0x08, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x41});
  Arrive({{0, {wide[0]}}, {40, Frame(wide.begin() + 1, wide.end())}});
  std::size_t length = 0;
  uint32_t took = 0;
  EXPECT_EQ(Receive(&length, &took), "");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(took, 40u);
  EXPECT_EQ(Hex(Taken(length)), Hex(wide));
}

struct LimitCase {
  const char* name;
  bool wide;
  bool shortHeader;
  Frame head;
  std::string failure;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitTest : public FrameReaderTest, public ::testing::WithParamInterface<LimitCase> {};

// A length the frame cannot have is refused as soon as it is in, before a
// byte more is read: nothing is stored past the destination's room.
TEST_P(LimitTest, LengthIsCheckedBeforeTheRestIsRead) {
  const LimitCase& c = GetParam();
  rules.wideLength = c.wide;
  rules.shortHeader = c.shortHeader;
  rules.capacity = 200;
  Frame bytes = c.head;
  bytes.resize(bytes.size() + 400, 0x55);
  Arrive({{0, bytes}});
  EXPECT_EQ(Receive(), c.failure);
  EXPECT_EQ(fake.serial.PendingBytes(), bytes.size() - (c.wide ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LimitTest,
    ::testing::Values(LimitCase{"NormalBelowSix", false, false, {0x05}, kNoLink},
                      LimitCase{"ShortHeaderBelowFour", false, true, {0x03}, kNoLink},
                      LimitCase{"NormalPastTheRoom", false, false, {0xFF}, kReplyTooLong},
                      LimitCase{"WideBelowSeven", true, false, {0x06, 0x00}, kNoLink},
                      LimitCase{"WidePastTheRoom", true, false, {0x2D, 0x01}, kReplyTooLong}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(FrameReaderTest, ShortHeaderFrameOfFourIsWhole) {
  rules.shortHeader = true;
  const Frame four = Sealed({0x04, 0xF4, 0x00});
  Arrive({{3, four}});
  std::size_t length = 0;
  EXPECT_EQ(Receive(&length), "");
  EXPECT_EQ(Hex(Taken(length)), Hex(four));
}

// ---- The next frame behind this one

TEST_F(FrameReaderTest, BytesOfTheNextFrameStayForTheNextReceive) {
  const Frame second = Sealed({0x07, 0xF4, 0x00, 0x00, 0x00, 0x42});
  Frame both = kSix;
  both.insert(both.end(), second.begin(), second.end());
  Arrive({{2, both, 1}});
  std::size_t length = 0;
  EXPECT_EQ(Receive(&length), "");
  EXPECT_EQ(Hex(Taken(length)), Hex(kSix));
  for (std::size_t k = length; k < sizeof frame; ++k) ASSERT_EQ(frame[k], 0) << "written past the frame at " << k;
  EXPECT_EQ(fake.serial.PendingBytes(), second.size()) << "nothing of the next frame was taken";
  for (std::size_t asked : fake.serial.readSizes) EXPECT_LE(asked, kSix.size());

  EXPECT_EQ(Receive(&length), "");
  EXPECT_EQ(Hex(Taken(length)), Hex(second));
}

TEST_F(FrameReaderTest, APurgeDropsTheNextFrameWithTheRestOfTheQueue) {
  Frame both = kSix;
  both.insert(both.end(), kSix.begin(), kSix.end());
  Arrive({{0, both}});
  EXPECT_EQ(Receive(), "");
  fake.serial.Purge(handle, true, false);
  EXPECT_EQ(Receive(), kNoLink);
}

// ---- A stop request

TEST_F(FrameReaderTest, AStopRequestEndsAFrameUnderWayAtTheNextWakeUp) {
  Arrive({{0, {0x06, 0xF4, 0x00}, 20}, {300, {0x00, 0x00, 0x06}}});
  const uint32_t start = fake.clock.NowMs();
  reader.abandoned = [&] { return fake.clock.NowMs() - start >= 45; };
  uint32_t took = 0;
  EXPECT_EQ(Receive(nullptr, &took), kNoLink);
  EXPECT_TRUE(reader.Abandoned());
  EXPECT_EQ(reader.Received(), 3u);
  EXPECT_GE(took, 45u);
  EXPECT_LE(took, 45u + rules.sliceMs);
}

TEST_F(FrameReaderTest, AStopRequestLeavesASilentLineToItsDeadline) {
  reader.abandoned = [] { return true; };
  uint32_t took = 0;
  EXPECT_EQ(Receive(nullptr, &took), kNoLink);
  EXPECT_FALSE(reader.Abandoned());
  EXPECT_EQ(took, 101u);
}

TEST_F(FrameReaderTest, ClosedPortReadsAsSilenceAndEveryWaitIsSpentBlocked) {
  reader.port = [] { return platform::kInvalidHandle; };
  Arrive({{0, kSix}});
  uint32_t took = 0;
  EXPECT_EQ(Receive(nullptr, &took), kNoLink);
  EXPECT_EQ(took, 101u);
  for (uint32_t t : fake.serial.waitTimeouts) EXPECT_GT(t, 0u) << "a zero wait would spin";
  EXPECT_LE(fake.serial.waitTimeouts.size(), 11u) << "slices of 10 ms";
}

// ---- The line's pace

TEST(CharacterTime, CountsStartDataParityAndStopBits) {
  EXPECT_EQ(fw::CharacterTimeUs({19200, 8, platform::kNoParity, platform::kTwoStopBits}), 572u);
  EXPECT_EQ(fw::CharacterTimeUs({9600, 8, platform::kEvenParity, platform::kOneStopBit}), 1145u);
  EXPECT_EQ(fw::CharacterTimeUs({1000, 7, platform::kNoParity, platform::kOneAndHalfStopBits}), 9500u);
  EXPECT_EQ(fw::CharacterTimeUs({0, 8, platform::kNoParity, platform::kOneStopBit}), 0u);
}

// A line that keeps its pace frame after frame is waited on in naps once it
// has shown it for a while; the naps never hold a frame past its last byte.
TEST_F(FrameReaderTest, PacedLineIsTakenInFewWakeUpsAndNoLater) {
  rules.characterUs = 1000;  // one byte a millisecond, as the bytes come
  Frame body{40, 0xF4, 0x00, 0x00, 0x00};
  body.resize(39, 0x33);
  const Frame forty = Sealed(body);
  std::vector<std::size_t> waits;
  for (int k = 0; k < 12; ++k) {
    Arrive({{3, forty, 1}});
    const std::size_t before = fake.serial.waitTimeouts.size();
    uint32_t took = 0;
    std::size_t length = 0;
    ASSERT_EQ(Receive(&length, &took), "") << k;
    EXPECT_EQ(took, 3u + 39u) << "frame " << k << " taken at its last byte";
    EXPECT_EQ(Hex(Taken(length)), Hex(forty));
    waits.push_back(fake.serial.waitTimeouts.size() - before);
  }
  EXPECT_GE(waits.front(), 39u) << "a byte a wake-up before the pace is known";
  EXPECT_LE(waits.back(), 6u) << "naps once it is";
  EXPECT_FALSE(fake.clock.napsUs.empty());
}

// Bytes known to be on their way (an echo of the request just written) are
// napped through on a paced line before the first of them is in, but never
// past the last of them.
TEST_F(FrameReaderTest, PromisedBytesAreNappedThroughOnlyWhileTheLineKeepsItsPace) {
  rules.characterUs = 1000;
  Frame body{20, 0xF4, 0x00, 0x00, 0x00};
  body.resize(19, 0x44);
  const Frame twenty = Sealed(body);
  for (int k = 0; k < 8; ++k) {
    Arrive({{1, twenty, 1}});
    ASSERT_EQ(Receive(), "") << k;
  }
  rules.promised = twenty.size();
  fake.clock.napsUs.clear();
  Arrive({{1, twenty, 1}});
  const std::size_t before = fake.serial.waitTimeouts.size();
  uint32_t took = 0;
  std::size_t length = 0;
  EXPECT_EQ(Receive(&length, &took), "");
  EXPECT_EQ(Hex(Taken(length)), Hex(twenty));
  EXPECT_EQ(took, 20u) << "taken at its last byte";
  ASSERT_FALSE(fake.clock.napsUs.empty());
  EXPECT_EQ(fake.clock.napsUs.front(), 10000u) << "the first nap before any byte, at most a slice";
  EXPECT_LE(fake.serial.waitTimeouts.size() - before, 3u);

  // Counted from when the bytes began to cross: the work since comes out of
  // the nap.
  fake.clock.napsUs.clear();
  rules.promised = 6;
  rules.promisedFromUs = fake.clock.NowUs();
  fake.clock.Advance(2);
  Arrive({{0, kSix, 1}});
  EXPECT_EQ(Receive(&length, &took), "");
  ASSERT_FALSE(fake.clock.napsUs.empty());
  EXPECT_EQ(fake.clock.napsUs.front(), 5u * 1000u - 2000u);
}

// A line faster than its rate (whole frames at once) never gets a nap, nor
// does a line whose frames come whole after a paced run.
TEST_F(FrameReaderTest, LineFasterThanItsRateIsNeverSlowedByNaps) {
  rules.characterUs = 1000;
  for (int k = 0; k < 10; ++k) {
    Arrive({{1, kSix}});
    ASSERT_EQ(Receive(), "");
  }
  EXPECT_TRUE(fake.clock.napsUs.empty());
  Frame body{40, 0xF4, 0x00, 0x00, 0x00};
  body.resize(39, 0x33);
  const Frame forty = Sealed(body);
  for (int k = 0; k < 10; ++k) {
    Arrive({{1, forty, 1}});
    ASSERT_EQ(Receive(), "");
  }
  ASSERT_FALSE(fake.clock.napsUs.empty());
  fake.clock.napsUs.clear();
  Arrive({{1, forty}});
  uint32_t took = 0;
  EXPECT_EQ(Receive(nullptr, &took), "");
  EXPECT_EQ(took, 1u);
  EXPECT_TRUE(fake.clock.napsUs.empty()) << "a whole frame starts the count afresh";
}

}  // namespace
}  // namespace linktest
