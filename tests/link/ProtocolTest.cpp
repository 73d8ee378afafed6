// The request/reply protocol on the fake port and the fake clock: the bytes
// on the wire, the reply checks with their texts, the deadline rule, retries,
// the RS485 turnaround, and the limits of the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/link/LinkFixture.h"
#include "interfaces/UserInterface.h"

namespace linktest {
namespace {

using fwtest::DeviceReply;

// Fixture for every test here: the link opens at 19200 bit/s with ReplyTimeout cut to 100 ms, and
// the timing figures below (103, 153, 201) follow from these two values and the ByteTimeout of 200
// named in the section heading.
class ProtocolTest : public LinkTest {
 protected:
  ProtocolTest() {
    Open(19200);
    link->ReplyTimeout = 100;
  }
  // The device answers every request with reply, delayMs after the write.
  void Answer(const Frame& reply, uint32_t delayMs = 0, uint32_t gapMs = 0) {
    // The lambda copies reply and both delays, so a temporary Frame may be passed. Every write
    // gets the same answer, retries included.
    fake.serial.device = [=](const Frame&) { return DeviceReply(reply, delayMs, gapMs); };
  }
  // Answers in turn; silence once the list is used up.
  void AnswerInTurn(std::vector<Frame> replies) {
    // The index lives in a shared_ptr because std::function copies its lambda. A shared counter
    // keeps every copy stepping through one list, so each write takes the next entry.
    auto next = std::make_shared<std::size_t>(0);
    fake.serial.device = [replies, next](const Frame&) {
      return *next < replies.size() ? DeviceReply(replies[(*next)++]) : DeviceReply();
    };
  }
  // Virtual ms from the first recorded write to now. writes.at throws when nothing was written, so
  // a missing write becomes a test error instead of a read past the vector.
  uint32_t SinceFirstWrite() { return fake.clock.NowMs() - fake.serial.writes.at(0).atMs; }
  // Counts how often one event name occurs in the fake port's log. It serves checks where the
  // number of RTS or priority moves matters more than their order.
  std::size_t Count(const std::string& event) const {
    const auto names = fake.serial.EventNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
  }
};

// ---- Frame forms

struct FormCase {
  // Used both for printing and as the gtest case name, so it must be a valid identifier and unique
  // within its list.
  const char* name;
  bool shortHeader;
  bool wide;
  Frame request;    // Request(244, 1) on the wire
  Frame good;       // accepted reply without data
  int firstData;    // RxIndex after it
  Frame zeroHeader; // reply whose header bytes are all zero
  // Appended to kExchangeError for the all-zero header. It differs per form, (4), (2) or (5),
  // while a bad checksum always gives (0).
  std::string suffix;
  // The good reply with 0xFF where the other cases have a zero, and the last byte adjusted to
  // match. Other values there are accepted; see OtherStatusAccepted.
  Frame busy;
  Frame badSum;     // the good reply with its checksum one off
};
// gtest prints a parameter through a PrintTo overload in its namespace. Printing only the name
// keeps failure messages from dumping every frame.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FrameFormTest : public ProtocolTest, public ::testing::WithParamInterface<FormCase> {};

// One test walks a form through all its checks on the same link. A good reply comes first, then
// three failing replies sent with RequestOnce, so each check makes exactly one write and gives its
// own text.
TEST_P(FrameFormTest, RequestBytesAndReplyChecks) {
  const FormCase& c = GetParam();
  // Both flags must be set before the request is built, since they decide the frame's layout and
  // so the bytes compared below.
  link->ShortHeader = c.shortHeader;
  link->WideLength = c.wide;

  Answer(c.good);
  link->Request(244, 1);
  ASSERT_EQ(fake.serial.writes.size(), 1u);
  EXPECT_EQ(Hex(fake.serial.writes[0].bytes), Hex(c.request));
  EXPECT_EQ(link->RxIndex, c.firstData);

  Answer(c.zeroHeader);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kExchangeError + c.suffix);
  Answer(c.busy);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kBusy);
  Answer(c.badSum);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kExchangeError + "(0)");
  // writes.back() is the third failing attempt. Comparing it with c.request shows that RequestOnce
  // builds the same bytes as Request.
  EXPECT_EQ(Hex(fake.serial.writes.back().bytes), Hex(c.request)) << "RequestOnce sends the same frame";
}

// Every frame here except badSum has bytes adding up to a multiple of 256, e.g. 0x06 + 0xF4 + 0x01
// + 0x01 + 0x04 = 0x100 for the normal request, and badSum misses that by one. WideShortHeader
// sends a four-byte-header request but expects the reply in the full wide form, with data from
// byte 6.
INSTANTIATE_TEST_SUITE_P(
    Forms, FrameFormTest,
    ::testing::Values(
        FormCase{"Normal", false, false, {0x06, 0xF4, 0x01, 0x00, 0x01, 0x04}, {0x06, 0xF4, 0x00, 0x00, 0x00, 0x06},
                 5, {0x06, 0x00, 0x00, 0x00, 0x00, 0xFA}, "(4)", {0x06, 0xF4, 0x00, 0x00, 0xFF, 0x07},
                 {0x06, 0xF4, 0x00, 0x00, 0x00, 0x07}},
        FormCase{"ShortHeader", true, false, {0x04, 0xF4, 0x01, 0x07}, {0x04, 0xF4, 0x00, 0x08}, 3,
                 {0x04, 0x00, 0x00, 0xFC}, "(2)", {0x04, 0xF4, 0xFF, 0x09}, {0x04, 0xF4, 0x00, 0x09}},
        FormCase{"WideLength", false, true, {0x07, 0x00, 0xF4, 0x01, 0x00, 0x01, 0x03},
                 {0x07, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x05}, 6, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF9}, "(5)",
                 {0x07, 0x00, 0xF4, 0x00, 0x00, 0xFF, 0x06}, {0x07, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x06}},
        FormCase{"WideShortHeader", true, true, {0x05, 0x00, 0xF4, 0x01, 0x06},
                 {0x07, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x05}, 6, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF9}, "(5)",
                 {0x07, 0x00, 0xF4, 0x00, 0x00, 0xFF, 0x06}, {0x07, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x04}}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// BeginRequest's second argument appears at index 4 as 0x14 = 20. PutLong then appends 0x80001000
// as 00 10 00 80, low byte first, and the leading 0x0A counts all ten bytes, the checksum Sealed
// adds included.
TEST_F(ProtocolTest, RequestDataFollowsTheCommandLittleEndian) {
  Answer({0x06, 0xF4, 0x00, 0x00, 0x00, 0x06});
  link->BeginRequest(0x1F4, 20);  // only the low 8 bits of the address are sent
  link->PutLong(0x80001000);
  // Exchange is used because the request was built by hand. Only the written bytes are checked,
  // not the reply.
  link->Exchange();
  EXPECT_EQ(Hex(fake.serial.writes.at(0).bytes), Hex(Sealed({0x0A, 0xF4, 0x01, 0x00, 0x14, 0x00, 0x10, 0x00, 0x80})));
}

// ---- Reply checks, normal form, 19200 bit/s, ReplyTimeout 100, ByteTimeout 200

struct ReplyCase {
  const char* name;
  Frame reply;         // empty: the device stays silent
  std::string failure; // "" : accepted
  uint32_t doneAtMs;   // virtual time from the write to the result
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyCheckTest : public ProtocolTest, public ::testing::WithParamInterface<ReplyCase> {};

// Each case checks the failure text and the virtual time taken. A single RequestOnce is used, so
// no retry pause enters the time.
TEST_P(ReplyCheckTest, RaisesTheOperatorText) {
  const ReplyCase& c = GetParam();
  Answer(c.reply);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), c.failure);
  EXPECT_EQ(SinceFirstWrite(), c.doneAtMs);
  // RxIndex is checked only on success. At 5 it sits past the length byte and the four bytes after
  // it, on the first data byte.
  if (c.failure.empty()) {
    EXPECT_EQ(link->RxIndex, 5);
  }
}

// Good replies finish at 0 because all their bytes arrive at once. Lengths 0 and 5 both fail on
// the first byte, below the six of the smallest good reply. StopsAfterThreeBytes and
// ShorterThanItsLength end at 201: ByteTimeout 200 after the last byte, which came at 0, plus the
// next 1 ms poll.
INSTANTIATE_TEST_SUITE_P(
    NormalForm, ReplyCheckTest,
    ::testing::Values(
        ReplyCase{"Good", {0x06, 0xF4, 0x00, 0x00, 0x00, 0x06}, "", 0},
        ReplyCase{"OtherStatusAccepted", {0x06, 0xF4, 0x00, 0x00, 0xFE, 0x08}, "", 0},
        ReplyCase{"OneHeaderByteEnough", {0x06, 0x00, 0x00, 0x01, 0x00, 0xF9}, "", 0},
        ReplyCase{"BadChecksum", {0x06, 0xF4, 0x00, 0x00, 0x00, 0x07}, kExchangeError + "(0)", 0},
        ReplyCase{"HeaderAllZero", {0x06, 0x00, 0x00, 0x00, 0x00, 0xFA}, kExchangeError + "(4)", 0},
        ReplyCase{"Busy", {0x06, 0xF4, 0x00, 0x00, 0xFF, 0x07}, kBusy, 0},
        // Refused as soon as the length byte is read.
        ReplyCase{"LengthFive", {0x05, 0xF4, 0x00, 0x00, 0x07}, kNoLink, 0},
        ReplyCase{"LengthZero", {0x00, 0xF4, 0x00, 0x00, 0x00, 0x0C}, kNoLink, 0},
        // 100 ms + 2 ms for six bytes at 19200 bit/s; the poll after it gives up.
        ReplyCase{"Silent", {}, kNoLink, 103},
        ReplyCase{"StopsAfterThreeBytes", {0x06, 0xF4, 0x00}, kByteTimeout, 201},
        ReplyCase{"ShorterThanItsLength", {0x08, 0xF4, 0x00, 0x00, 0x00, 0x04}, kByteTimeout, 201}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// ---- First-byte deadline: ReplyTimeout + 9600 / BaudRate × TxLength, halves to even

struct DeadlineCase {
  const char* name;
  uint32_t baud;
  int dataBytes;  // request data after the command; TxLength = 5 + dataBytes
  uint16_t replyTimeout;
  uint32_t allowance;  // N
  uint32_t clockStart = 0;  // 0: the fake's own start
};
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

// The first-byte deadline is tested at its edge for several baud rates and request lengths.
class DeadlineTest : public ProtocolTest, public ::testing::WithParamInterface<DeadlineCase> {
 protected:
  // Builds a request with the case's number of data bytes so that TxLength, and so the allowance,
  // match. Only their count matters, not their values. writes is then cleared so SinceFirstWrite
  // counts from this attempt.
  std::string Run(uint32_t delayMs) {
    const DeadlineCase& c = GetParam();
    link->BeginRequest(244, 10);
    for (int i = 0; i < c.dataBytes; ++i) link->PutByte(static_cast<uint8_t>(i));
    Answer({0x06, 0xF4, 0x00, 0x00, 0x00, 0x06}, delayMs);
    fake.serial.writes.clear();
    // ExchangeOnce sends the frame already built, in one attempt, with no retry pause to skew the
    // time.
    return FailureOf([&] { link->ExchangeOnce(); });
  }
};

TEST_P(DeadlineTest, ReplyJustInsideIsTakenJustOutsideIsNot) {
  const DeadlineCase& c = GetParam();
  // Starting near the 32-bit limit makes the deadline pass the wrap to zero. The case checks that
  // it is still kept to the millisecond.
  if (c.clockStart != 0) fake.clock.JumpTo(c.clockStart);
  link->SetBaudRate(c.baud);
  // The rate must be kept exactly, or the allowance would come from another value.
  ASSERT_EQ(link->BaudRate, c.baud);
  link->ReplyTimeout = c.replyTimeout;
  link->BeginRequest(244, 10);
  for (int i = 0; i < c.dataBytes; ++i) link->PutByte(0);
  // For example, 19200 bit/s with no data gives 9600/19200 × 5 = 2.5, taken to the even 2. 12800
  // with five data bytes gives 0.75 × 10 = 7.5, taken to the even 8. 4800 with 129 bytes gives 2 ×
  // 134 = 268.
  EXPECT_EQ(link->LineAllowanceMs(), c.allowance);

  // A reply arriving exactly at the deadline is taken. One arriving 2 ms later fails, and the
  // failure comes at deadline + 1, not when the late reply would have come.
  const uint32_t deadline = c.replyTimeout + c.allowance;
  EXPECT_EQ(Run(deadline), "");
  EXPECT_EQ(SinceFirstWrite(), deadline);
  EXPECT_EQ(Run(deadline + 2), kNoLink);
  EXPECT_EQ(SinceFirstWrite(), deadline + 1) << "gives up at the first poll past the deadline";
}

// 115200 bit/s with five bytes gives 5/12, about 0.42, which rounds to 0, so the whole deadline is
// the 1000 ms ReplyTimeout. AcrossTickWrap starts 64 ms before 2^32, so its 102 ms deadline
// crosses the wrap.
INSTANTIATE_TEST_SUITE_P(
    Rates, DeadlineTest,
    ::testing::Values(DeadlineCase{"Identity19200", 19200, 0, 100, 2},  // 2.5 -> 2
                      DeadlineCase{"Identity115200", 115200, 0, 1000, 0},
                      DeadlineCase{"Identity9600", 9600, 0, 100, 5},
                      DeadlineCase{"Identity300", 300, 0, 100, 160},
                      DeadlineCase{"Packet4800", 4800, 129, 500, 268},
                      DeadlineCase{"HalfDown38400", 38400, 5, 100, 2},  // 2.5 -> 2
                      DeadlineCase{"HalfUp12800", 12800, 5, 100, 8},    // 7.5 -> 8
                      DeadlineCase{"AcrossTickWrap", 19200, 0, 100, 2, 0xFFFFFFC0u}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// ---- Later bytes: ByteTimeout between bytes

struct ByteGapCase {
  const char* name;
  uint16_t byteTimeout;
  // Milliseconds between consecutive reply bytes; the first byte comes with no delay.
  uint32_t gap;
  bool taken;
};
void PrintTo(const ByteGapCase& c, std::ostream* os) { *os << c.name; }

class ByteGapTest : public ProtocolTest, public ::testing::WithParamInterface<ByteGapCase> {};

// The first byte of the six-byte reply comes at once, then each after gap ms. A taken reply ends
// at 5 × gap, 1000 ms in the 200 case, far past ReplyTimeout, so after the first byte only the gap
// counts. A refused reply ends at ByteTimeout + 1.
TEST_P(ByteGapTest, EachByteWithinByteTimeoutOfTheLast) {
  const ByteGapCase& c = GetParam();
  link->ByteTimeout = c.byteTimeout;
  Answer({0x06, 0xF4, 0x00, 0x00, 0x00, 0x06}, 0, c.gap);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), c.taken ? "" : kByteTimeout);
  EXPECT_EQ(SinceFirstWrite(), c.taken ? 5 * c.gap : c.byteTimeout + 1);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ByteGapTest,
                         ::testing::Values(ByteGapCase{"Default200AtLimit", 200, 200, true},
                                           ByteGapCase{"Default200Beyond", 200, 202, false},
                                           ByteGapCase{"Short50AtLimit", 50, 50, true},
                                           ByteGapCase{"Short50Beyond", 50, 52, false}),
                         [](const ::testing::TestParamInfo<ByteGapCase>& info) { return std::string(info.param.name); });

// A slow device is a good device: each byte within ByteTimeout of the one
// before is all a reply must keep to, however long the whole frame takes
// compared with its time on the line. The lengths are those the steps read:
// an identity reply, a settings block, a page commit's status.
struct SlowReplyCase {
  const char* name;
  int dataBytes;
  uint32_t gapMs;
};
void PrintTo(const SlowReplyCase& c, std::ostream* os) { *os << c.name; }

class SlowReplyTest : public ProtocolTest, public ::testing::WithParamInterface<SlowReplyCase> {};

TEST_P(SlowReplyTest, IsTakenWhileEachByteKeepsItsTime) {
  const SlowReplyCase& c = GetParam();
  // The length byte is 6 + dataBytes: the five bytes built here, the data, and the checksum Sealed
  // appends. Longest150 thus makes a 255-byte frame.
  Frame body{static_cast<uint8_t>(6 + c.dataBytes), 0xF4, 0x00, 0x00, 0x00};
  for (int i = 0; i < c.dataBytes; ++i) body.push_back(static_cast<uint8_t>(0x30 + i));
  const Frame reply = Sealed(body);
  Answer(reply, 0, c.gapMs);
  // Request may retry, but writes must stay at one; a retry would mean the slow frame had been
  // dropped.
  EXPECT_EQ(FailureOf([&] { link->Request(244, 5); }), "");
  EXPECT_EQ(fake.serial.writes.size(), 1u) << "taken at the first attempt";
  // The whole sealed frame is compared, so the complete reply, length byte and checksum included,
  // sits in the reply area.
  EXPECT_EQ(Hex(ReplyArea(static_cast<int>(reply.size()))), Hex(reply));
  // The last byte comes (size − 1) × gap after the write, e.g. 8 × 200 = 1600 ms for the nine-byte
  // Identity200 reply.
  EXPECT_EQ(SinceFirstWrite(), (reply.size() - 1) * c.gapMs);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SlowReplyTest,
                         ::testing::Values(SlowReplyCase{"Identity30", 3, 30}, SlowReplyCase{"Identity200", 3, 200},
                                           SlowReplyCase{"Block30", 32, 30}, SlowReplyCase{"Block200", 32, 200},
                                           SlowReplyCase{"Commit30", 2, 30}, SlowReplyCase{"Commit200", 2, 200},
                                           SlowReplyCase{"Longest150", 249, 150}),
                         [](const ::testing::TestParamInfo<SlowReplyCase>& info) { return std::string(info.param.name); });

// The caller's own deadline or stop button still ends a frame that keeps
// coming: at the first wake-up after it says so, with no further attempt.
TEST_F(ProtocolTest, AStopRequestEndsASlowFrameAtOnce) {
  // A 255-byte frame at 150 ms a byte would take 254 × 150 = 38100 ms, far beyond the 1000 ms
  // stop, so only the stop can end this read.
  Frame slow(255, 0x00);
  slow[0] = 0xFF;
  slow[1] = 0xF4;
  Answer(slow, 0, 150);
  const uint32_t start = fake.clock.NowMs();
  // The predicate reads the fake clock and turns true once 1000 virtual ms have passed since the
  // request began. It is declared before the request so it is in force during it.
  fw::AbandonWhen stop(*link, [&] { return fake.clock.NowMs() - start >= 1000; });
  EXPECT_EQ(FailureOf([&] { link->Request(244, 1); }), kNoLink);
  EXPECT_EQ(fake.serial.writes.size(), 1u);
  EXPECT_GE(SinceFirstWrite(), 1000u);
  EXPECT_LE(SinceFirstWrite(), 1000u + 10u) << "within one wait slice";
}

// ---- Exchange: three attempts, 50 ms apart

struct RetryCase {
  const char* name;
  std::vector<Frame> replies;  // one per attempt; silence after the list
  std::string failure;
  // Writes expected; there are attempts − 1 pauses between them.
  std::size_t attempts;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public ProtocolTest, public ::testing::WithParamInterface<RetryCase> {};

// The retry cases share three replies: a good one, the same with its checksum one too high, and
// the busy one.
const Frame kGood{0x06, 0xF4, 0x00, 0x00, 0x00, 0x06};
const Frame kBadSum{0x06, 0xF4, 0x00, 0x00, 0x00, 0x07};
const Frame kBusyReply{0x06, 0xF4, 0x00, 0x00, 0xFF, 0x07};

TEST_P(RetryTest, ExchangeTriesThreeTimesFiftyMsApart) {
  const RetryCase& c = GetParam();
  AnswerInTurn(c.replies);
  EXPECT_EQ(FailureOf([&] { link->Request(244, 1); }), c.failure);
  ASSERT_EQ(fake.serial.writes.size(), c.attempts);
  // Every attempt resends the identical normal-form frame for Request(244, 1).
  for (const auto& w : fake.serial.writes) EXPECT_EQ(Hex(w.bytes), "06 F4 01 00 01 04") << "the same frame again";
  // Pauses fall only between attempts, 50 ms each, and none follows the last failure.
  EXPECT_EQ(fake.clock.SleepDurations(), std::vector<uint32_t>(c.attempts - 1, 50));
}

// LastFailureWins has two busy replies followed by a bad checksum and gives the checksum text, so
// only the final attempt's failure reaches the caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(RetryCase{"FirstAnswered", {kGood}, "", 1},
                      RetryCase{"ThirdAnswered", {{}, kBadSum, kGood}, "", 3},
                      RetryCase{"SilentThrice", {}, kNoLink, 3},
                      RetryCase{"BadChecksumThrice", {kBadSum, kBadSum, kBadSum}, kExchangeError + "(0)", 3},
                      RetryCase{"BusyThrice", {kBusyReply, kBusyReply, kBusyReply}, kBusy, 3},
                      RetryCase{"LastFailureWins", {kBusyReply, kBusyReply, kBadSum}, kExchangeError + "(0)", 3}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// Each silent attempt costs its 103 ms wait, and the 50 ms pause puts consecutive writes 153 ms
// apart. The third attempt thus fails at 2 × 153 + 103 = 409 ms after the first write.
TEST_F(ProtocolTest, SilentDeviceCostsThreeWaitsAndTwoPauses) {
  Answer({});
  EXPECT_EQ(FailureOf([&] { link->Request(244, 1); }), kNoLink);
  ASSERT_EQ(fake.serial.writes.size(), 3u);
  EXPECT_EQ(fake.serial.writes[1].atMs - fake.serial.writes[0].atMs, 103u + 50u);
  EXPECT_EQ(fake.serial.writes[2].atMs - fake.serial.writes[1].atMs, 103u + 50u);
}

// The good reply queued second is never asked for, and this RS232 line makes no sleep at all.
TEST_F(ProtocolTest, ExchangeOnceMakesOneAttempt) {
  AnswerInTurn({kBadSum, kGood});
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kExchangeError + "(0)");
  EXPECT_EQ(fake.serial.writes.size(), 1u);
  EXPECT_TRUE(fake.clock.Sleeps().empty());
}

struct PauseCase {
  const char* name;
  // 0, 1 and 2, as the case names use them: RS232, RS422 and RS485.
  uint8_t portType;
  bool once;
  std::vector<uint32_t> sleeps;
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseBeforeSendTest : public ProtocolTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseBeforeSendTest, HalfDuplexLinesPauseBeforeTheFirstSend) {
  const PauseCase& c = GetParam();
  link->SetPortType(c.portType);
  // Only the RS485 cases get an echo from the fake line. An RS485 exchange without one consumes
  // the reply as its echo; see Rs485WithoutEcho below.
  fake.serial.echo = c.portType == 2;
  Answer(kGood, 5);
  EXPECT_EQ(FailureOf([&] { c.once ? link->RequestOnce(244, 1) : link->Request(244, 1); }), "");
  EXPECT_EQ(fake.clock.SleepDurations(), c.sleeps);
}

// On RS422 and RS485 the link's first Request pauses 2 ms and its first RequestOnce pauses 20 ms;
// RS232 never pauses. The reply comes 5 ms after the write, so no retry pause is added.
INSTANTIATE_TEST_SUITE_P(PortTypes, PauseBeforeSendTest,
                         ::testing::Values(PauseCase{"Rs232Exchange", 0, false, {}},
                                           PauseCase{"Rs232Once", 0, true, {}},
                                           PauseCase{"Rs422Exchange", 1, false, {2}},
                                           PauseCase{"Rs422Once", 1, true, {20}},
                                           PauseCase{"Rs485Exchange", 2, false, {2}},
                                           PauseCase{"Rs485Once", 2, true, {20}}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// The turnaround is quiet time on the line after the device's reply. Our
// own work after the reply belongs to it; a pause the caller takes on
// purpose does not, and the whole 2 ms follow it as they always have.
struct TurnaroundCase {
  const char* name;
  uint8_t portType;
  uint32_t workMs;   // virtual time spent between the reply and the next request
  uint32_t pauseMs;  // the pause the next request then takes
};
void PrintTo(const TurnaroundCase& c, std::ostream* os) { *os << c.name; }

class TurnaroundFromReplyTest : public ProtocolTest, public ::testing::WithParamInterface<TurnaroundCase> {};

TEST_P(TurnaroundFromReplyTest, TheNextRequestGoesTwoMillisecondsAfterTheReplyAndNoSooner) {
  const TurnaroundCase& c = GetParam();
  link->SetPortType(c.portType);
  fake.serial.echo = c.portType == 2;
  Answer(kGood, 5);
  // The first request makes its own first-send pause. ClearSleeps below drops it, so only the
  // second request's sleeps are compared.
  ASSERT_EQ(FailureOf([&] { link->Request(244, 1); }), "");
  const uint32_t replyInMs = fake.clock.NowMs();
  fake.clock.ClearSleeps();
  // A deliberate sleep before the next request. It does not shorten the turnaround, so the request
  // still pauses the full 2 ms afterwards.
  if (c.workMs > 0) fake.clock.SleepMs(c.workMs);  // the caller's own pause
  const std::size_t writesBefore = fake.serial.writes.size();
  ASSERT_EQ(FailureOf([&] { link->Request(244, 1); }), "");
  std::vector<uint32_t> expected;
  if (c.workMs > 0) expected.push_back(c.workMs);
  expected.push_back(c.pauseMs);
  EXPECT_EQ(fake.clock.SleepDurations(), expected);
  ASSERT_GT(fake.serial.writes.size(), writesBefore);
  // Measured from when the first reply was complete, the second write never comes sooner than 2 ms
  // later.
  EXPECT_GE(fake.serial.writes[writesBefore].atMs - replyInMs, 2u);
}

// Time that passes without a sleep does count: after 1 ms of advance only 1 ms of pause remains,
// and the write lands exactly 2 ms after the reply.
TEST_F(ProtocolTest, WorkAfterTheReplyComesOutOfTheTurnaround) {
  link->SetPortType(1);
  Answer(kGood, 5);
  ASSERT_EQ(FailureOf([&] { link->Request(244, 1); }), "");
  const uint32_t replyInMs = fake.clock.NowMs();
  fake.clock.ClearSleeps();
  fake.clock.Advance(1);  // reading the reply, bookkeeping: not a sleep
  ASSERT_EQ(FailureOf([&] { link->Request(244, 1); }), "");
  EXPECT_EQ(fake.clock.SleepDurations(), std::vector<uint32_t>{1});
  EXPECT_EQ(fake.serial.writes.at(1).atMs - replyInMs, 2u);
}

// All four cases expect the same 2 ms pause, with or without a 50 ms sleep before it.
INSTANTIATE_TEST_SUITE_P(PortTypes, TurnaroundFromReplyTest,
                         ::testing::Values(TurnaroundCase{"Rs422RightAfterTheReply", 1, 0, 2},
                                           TurnaroundCase{"Rs485RightAfterTheReply", 2, 0, 2},
                                           TurnaroundCase{"Rs422AfterARetrysPause", 1, 50, 2},
                                           TurnaroundCase{"Rs485AfterARetrysPause", 2, 50, 2}),
                         [](const ::testing::TestParamInfo<TurnaroundCase>& info) { return std::string(info.param.name); });

// ---- Writing: purges, RTS, priority and the echo

TEST_F(ProtocolTest, Rs232WriteEmptiesBothQueuesFirstAndTouchesNoModemLine) {
  // Three stray bytes are already on the line. The write purges the receive queue first, so they
  // are dropped, and RxIndex 5 shows the reply was parsed from its own start.
  fake.serial.ScheduleBytes(fake.clock.NowMs(), {0x55, 0xAA, 0x06});  // left over from before
  Answer(kGood, 3);
  link->Request(244, 1);
  // On RS232 the log holds no RTS, boost or restore entries, only the two purges and the six-byte
  // write.
  EXPECT_EQ(fake.serial.EventNames(), (std::vector<std::string>{"purge rx", "purge tx", "write 6"}));
  EXPECT_EQ(link->RxIndex, 5);
}

TEST_F(ProtocolTest, Rs485DrivesTheLineFromBeforeTheWriteUntilTheEchoIsBack) {
  link->SetPortType(2);
  fake.serial.echo = true;
  fake.serial.echoGapMs = 1;
  // The reply is due 10 ms after the write, after the echo's last byte, so echo and reply are
  // separate on the line.
  Answer(kGood, 10);
  link->Request(244, 1);
  // RTS is raised and priority boosted before the purges. Both are undone after the write, RTS
  // first, and raised back at 0 shows the boost was given back.
  EXPECT_EQ(fake.serial.EventNames(),
            (std::vector<std::string>{"rts on", "boost", "purge rx", "purge tx", "write 6", "rts off", "restore"}));
  const uint32_t written = fake.serial.writes.at(0).atMs;
  const auto& events = fake.serial.events;
  const auto rtsOff = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.what == "rts off"; });
  // With echoGapMs 1, the six echo bytes run from 0 to 5 ms.
  EXPECT_EQ(rtsOff->atMs - written, 5u) << "dropped once the echo's last byte is in";
  EXPECT_FALSE(fake.serial.rts);
  EXPECT_EQ(fake.priority.raised, 0);
  EXPECT_EQ(link->RxIndex, 5) << "the device's reply, not the echo";
}

// Three silent attempts each raise RTS and boost on their own, and each undoes both despite
// failing, so the counts match and nothing is left raised.
TEST_F(ProtocolTest, Rs485AlwaysDropsRtsAndRestoresPriorityWhenTheExchangeFails) {
  link->SetPortType(2);
  fake.serial.echo = true;
  Answer({});
  EXPECT_EQ(FailureOf([&] { link->Request(244, 1); }), kNoLink);
  EXPECT_EQ(Count("rts on"), 3u);
  EXPECT_EQ(Count("rts off"), 3u);
  EXPECT_EQ(Count("restore"), 3u);
  EXPECT_EQ(fake.priority.raised, 0);
  EXPECT_FALSE(fake.serial.rts);
}

// Without an echo on an RS485 line, the device's reply is consumed as the echo. Nothing more
// comes, and the attempt fails with kNoLink.
TEST_F(ProtocolTest, Rs485WithoutEchoTakesTheReplyAsEchoAndThenTimesOut) {
  link->SetPortType(2);
  Answer(kGood, 5);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kNoLink);
  EXPECT_EQ(fake.serial.PendingBytes(), 0u) << "the reply went into the echo read";
  EXPECT_EQ(fake.priority.raised, 0);
}

// With neither echo nor reply, RTS must still drop. It drops 103 ms after the write, the same 100
// + 2 + 1 as a reply deadline.
TEST_F(ProtocolTest, Rs485SilentLineStillEndsTheEchoReadAndRestores) {
  link->SetPortType(2);
  Answer({});
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kNoLink);
  const auto& events = fake.serial.events;
  const auto rtsOff = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.what == "rts off"; });
  ASSERT_NE(rtsOff, events.end());
  EXPECT_EQ(rtsOff->atMs - fake.serial.writes.at(0).atMs, 103u) << "the echo read waits out its deadline";
}

// A device or line held back (a loaded machine, a slow adapter) lets frames
// arrive after the read that expected them. The request's own bytes are never
// the answer, and a late answer to an earlier request, ahead of the echo, is
// passed over: the exchange still reads this request's reply. Here the line
// gives no echo of its own; each case lays out the bytes the device side sends.
struct LateFrameCase {
  const char* name;
  // The bytes on the line after the n-th write (1-based) of request.
  std::function<DeviceReply(const Frame& request, const Frame& reply, int n)> line;
  // How many frames the exchange must send before it ends with this request's reply.
  std::size_t writes;
};

void PrintTo(const LateFrameCase& c, std::ostream* os) { *os << c.name; }

// Concatenates frames in the given order, so one burst from the device side can carry several
// frames back to back.
Frame Joined(std::initializer_list<Frame> frames) {
  Frame all;
  for (const Frame& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

class LateFrameTest : public ProtocolTest, public ::testing::WithParamInterface<LateFrameCase> {};

TEST_P(LateFrameTest, Rs485ExchangeReadsItsOwnReply) {
  const LateFrameCase& c = GetParam();
  link->SetPortType(2);
  // The reply carries the four data bytes 11 22 33 44 after its five leading bytes. A stray frame
  // taken in its place would give other data or fail.
  const Frame reply = Sealed({0x0A, 0xF4, 0x01, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44});
  // Counts writes across copies of the device function, so a case's line can answer the n-th write
  // differently.
  auto writes = std::make_shared<int>(0);
  // c is the test's parameter, captured by reference for the duration of the test body.
  fake.serial.device = [&c, reply, writes](const Frame& request) { return c.line(request, reply, ++*writes); };

  link->BeginRequest(244, 5);
  // PutWord adds two data bytes, so the echo to skip is this request's own frame, not the shorter
  // frame of Request(244, 1).
  link->PutWord(2);
  ASSERT_EQ(FailureOf([&] { link->Exchange(); }), "");

  Frame data;
  // Four bytes read from the first data byte must be the reply's data, which only this request's
  // reply carries.
  for (int i = 0; i < 4; ++i) data.push_back(link->GetByte());
  EXPECT_EQ(Hex(data), "11 22 33 44");
  EXPECT_EQ(fake.serial.writes.size(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Rs485, LateFrameTest,
    ::testing::Values(
        // The echo comes 150 ms late, after its read has given up at 103.
        LateFrameCase{"EchoPastItsRead", [](const Frame& request, const Frame& reply,
                                            int) { return DeviceReply(Joined({request, reply}), 150); },
                      1},
        // An identity reply that missed its own exchange comes first.
        LateFrameCase{"EarlierAnswerBeforeTheEcho",
                      [](const Frame& request, const Frame& reply, int) {
                        // The stray frame is a complete, correctly sealed nine-byte reply that
                        // would pass every reply check. Only its place ahead of the echo marks it
                        // as not this request's answer.
                        return DeviceReply(
                            Joined({Sealed({0x09, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x41}), request, reply}));
                      },
                      1},
        // Silent through the first attempt, the device then takes both
        // copies at once: two echoes, then two replies.
        LateFrameCase{"BothAttemptsEchoedBeforeEitherReply",
                      [](const Frame& request, const Frame& reply, int n) {
                        // n counts writes. The first attempt gets silence; after the second, the
                        // line carries two echoes and two replies, and the exchange must end after
                        // exactly two writes.
                        return n == 1 ? DeviceReply() : DeviceReply(Joined({request, request, reply, reply}));
                      },
                      2}),
    [](const ::testing::TestParamInfo<LateFrameCase>& info) { return std::string(info.param.name); });

// ---- A priority hold: one raise for the frames of a whole step

TEST_F(ProtocolTest, Rs485FramesUnderAHoldShareOneRaiseThatTheHoldGivesBack) {
  link->SetPortType(2);
  fake.serial.echo = true;
  Answer(kGood, 10);
  {
    // While the hold lasts, the boost happens once, at the first frame. The second frame only
    // moves RTS and purges, and restore appears once, when the hold ends at the closing brace.
    fw::PriorityHold hold(*link);
    link->Request(244, 1);
    link->Request(244, 1);
    EXPECT_EQ(fake.priority.raised, 1) << "still raised between frames";
    EXPECT_FALSE(fake.serial.rts);
  }
  EXPECT_EQ(fake.serial.EventNames(),
            (std::vector<std::string>{"rts on", "boost", "purge rx", "purge tx", "write 6", "rts off",  //
                                      "rts on", "purge rx", "purge tx", "write 6", "rts off",            //
                                      "restore"}));
  EXPECT_EQ(fake.priority.raised, 0);
  // RxIndex 5 shows both replies were parsed normally under the hold.
  EXPECT_EQ(link->RxIndex, 5);
}

TEST_F(ProtocolTest, HoldLeftByAFailedExchangeGivesThePriorityBack) {
  link->SetPortType(2);
  fake.serial.echo = true;
  // The first request is answered and the second gets three silent attempts, so RTS rises 1 + 3 =
  // 4 times.
  AnswerInTurn({kGood});  // the second request is never answered
  // Leaving the lambda on the failure still ends the hold, which gives the priority back once, not
  // once per attempt.
  EXPECT_EQ(FailureOf([&] {
              fw::PriorityHold hold(*link);
              link->Request(244, 1);
              link->Request(244, 1);
            }),
            kNoLink);
  EXPECT_EQ(fake.priority.boosts, 1);
  EXPECT_EQ(fake.priority.raised, 0);
  EXPECT_EQ(Count("restore"), 1u);
  EXPECT_EQ(Count("rts on"), 4u);
  EXPECT_EQ(Count("rts off"), 4u);
  EXPECT_FALSE(fake.serial.rts);
}

TEST_F(ProtocolTest, NestedHoldsGiveThePriorityBackOnlyAtTheOuterEnd) {
  link->SetPortType(2);
  fake.serial.echo = true;
  Answer(kGood);
  {
    // When the inner hold ends, nothing is restored: raised stays at 1 until the outer hold ends,
    // and the whole nest costs one boost.
    fw::PriorityHold outer(*link);
    {
      fw::PriorityHold inner(*link);
      link->Request(244, 1);
    }
    EXPECT_EQ(fake.priority.raised, 1);
    link->Request(244, 1);
  }
  EXPECT_EQ(fake.priority.boosts, 1);
  EXPECT_EQ(fake.priority.raised, 0);
  // A hold after the last one ended raises afresh.
  {
    fw::PriorityHold again(*link);
    link->Request(244, 1);
  }
  // The second boost shows that a fresh hold after a complete release raises again.
  EXPECT_EQ(fake.priority.boosts, 2);
  EXPECT_EQ(fake.priority.raised, 0);
}

// On RS232 a hold boosts nothing, so it has nothing to restore.
TEST_F(ProtocolTest, HoldOnAnRs232LineRaisesNothing) {
  Answer(kGood);
  {
    fw::PriorityHold hold(*link);
    link->Request(244, 1);
  }
  EXPECT_EQ(fake.priority.boosts, 0);
  EXPECT_EQ(Count("restore"), 0u);
}

// ---- Waiting: in the OS, with window messages between polls

TEST_F(ProtocolTest, WaitsBlockInTheOsAndLetWindowMessagesRun) {
  // Silence makes the reply wait run its full 103 ms, which gives the most polls.
  Answer({});
  const int before = ui.processMessagesCalls;
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kNoLink);
  EXPECT_GT(ui.processMessagesCalls, before);
  ASSERT_FALSE(fake.serial.waitTimeouts.empty());
  // All blocking waits together equal the whole 103 ms, so no part of the deadline is spent
  // polling without a timeout. The reads may number at most one more than the waits.
  uint64_t waited = 0;
  for (uint32_t t : fake.serial.waitTimeouts) {
    EXPECT_GT(t, 0u) << "a zero wait would spin";
    waited += t;
  }
  EXPECT_EQ(waited, 103u) << "the whole wait is spent blocked";
  EXPECT_LE(static_cast<std::size_t>(fake.serial.readCalls), fake.serial.waitTimeouts.size() + 1);
}

// Closing the port from inside a window message ends the attempt as kNoLink at the usual 103 ms,
// even though the reply was due at 50 ms.
TEST_F(ProtocolTest, PortClosedByAWindowMessageEndsTheWaitAsNoLink) {
  Answer(kGood, 50);
  ui.onProcessMessages = [&] { link->SetActive(false); };
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kNoLink);
  EXPECT_EQ(SinceFirstWrite(), 103u);
}

// With the port closed nothing is written, yet all three attempts still run, as the two 50 ms
// pauses show.
TEST_F(ProtocolTest, ClosedPortEndsEveryExchangeWithNoLink) {
  link->SetActive(false);
  EXPECT_EQ(FailureOf([&] { link->Request(244, 1); }), kNoLink);
  EXPECT_TRUE(fake.serial.writes.empty());
  EXPECT_EQ(fake.clock.SleepDurations(), (std::vector<uint32_t>{50, 50}));
}

// ---- Address query

TEST_F(ProtocolTest, QueryAddressOnAClosedPortAsksNothing) {
  // A closed port gives -1 without any question to the user.
  link->SetActive(false);
  link->SetPortType(1);
  EXPECT_EQ(link->QueryAddress(), -1);
  EXPECT_TRUE(ui.questions.empty());
}

// On RS422 the query first asks kOnlyOneDevice. With no answer queued it returns -1 and sends
// nothing; with Yes it sends a frame whose four bytes after the length are zero and returns byte
// 1, 0x2A.
TEST_F(ProtocolTest, QueryAddressOnAnRs422LineNeedsAYes) {
  link->SetPortType(1);
  Answer(Sealed({0x06, 0x2A, 0x00, 0x00, 0x00}));
  EXPECT_EQ(link->QueryAddress(), -1);
  EXPECT_EQ(ui.questions, std::vector<std::string>{kOnlyOneDevice});
  EXPECT_TRUE(fake.serial.writes.empty());

  // The queued Yes is consumed by the second call's question.
  ui.yesNoAnswers.push_back(fw::ModalResult::Yes);
  EXPECT_EQ(link->QueryAddress(), 0x2A);
  EXPECT_EQ(Hex(fake.serial.writes.at(0).bytes), "06 00 00 00 00 FA");
}

// In the wide form the length takes two bytes, so the address comes from byte 2 and the query
// frame is seven bytes long.
TEST_F(ProtocolTest, QueryAddressInTheWideFormReadsByteTwo) {
  link->WideLength = true;
  Answer(Sealed({0x07, 0x00, 0x77, 0x00, 0x00, 0x00}));
  EXPECT_EQ(link->QueryAddress(), 0x77);
  EXPECT_TRUE(ui.questions.empty()) << "RS232: nothing to ask";
  EXPECT_EQ(Hex(fake.serial.writes.at(0).bytes), "07 00 00 00 00 00 F9");
}

// ---- Reading reply data

TEST_F(ProtocolTest, GetStringReadsUpToTheZeroByte) {
  // The data bytes are 41 42 00, then C0 FF B8 00. The first read stops after the zero, leaving
  // RxIndex at 8, three past the first data byte. Setting RxIndex to 7 puts it on that zero, which
  // gives an empty string.
  Answer(Sealed({0x0D, 0xF4, 0x00, 0x00, 0x00, 0x41, 0x42, 0x00, 0xC0, 0xFF, 0xB8, 0x00}));
  link->Request(244, 1);
  std::string text;
  link->GetString(text);
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(link->RxIndex, 8);
  link->GetString(text);
  EXPECT_EQ(text, "Ая\u0451") << "bytes of the Cyrillic code page";
  link->RxIndex = 7;
  link->GetString(text);
  EXPECT_EQ(text, "") << "an immediate 0";
}

TEST_F(ProtocolTest, GetStringWithoutZeroByteFailsAndKeepsRxIndex) {
  // With no zero byte before the end of the data, the read fails and neither the string nor
  // RxIndex moves.
  Answer(Sealed({0x08, 0xF4, 0x00, 0x00, 0x00, 0x41, 0x42}));
  link->Request(244, 1);
  std::string text = "untouched";
  EXPECT_EQ(FailureOf([&] { link->GetString(text); }), kNoStringEnd);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(link->RxIndex, 5);
}

TEST_F(ProtocolTest, TypedReadsStopAtTheEndOfTheReplyData) {
  // There are only two data bytes. The four-byte GetLong fails and leaves RxIndex at 5; GetWord
  // then reads 34 12, low byte first, as 0x1234.
  Answer(Sealed({0x08, 0xF4, 0x00, 0x00, 0x00, 0x34, 0x12}));
  link->Request(244, 1);
  EXPECT_EQ(FailureOf([&] { link->GetLong(); }), kReadPastReply);
  EXPECT_EQ(link->RxIndex, 5);
  EXPECT_EQ(link->GetWord(), 0x1234);
  EXPECT_EQ(FailureOf([&] { link->GetByte(); }), kReadPastReply) << "the checksum is no data";
}

TEST_F(ProtocolTest, NothingIsReadableAfterAFailedExchange) {
  Answer(Sealed({0x08, 0xF4, 0x00, 0x00, 0x00, 0x34, 0x12}));
  link->Request(244, 1);
  // The same reply now arrives with bytes 300 ms apart, beyond ByteTimeout 200. RxIndex keeps its
  // value, but the earlier reply's data is no longer readable.
  Answer(Sealed({0x08, 0xF4, 0x00, 0x00, 0x00, 0x34, 0x12}), 0, 300);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kByteTimeout);
  EXPECT_EQ(link->RxIndex, 5) << "unchanged by the failure";
  EXPECT_EQ(FailureOf([&] { link->GetByte(); }), kReadPastReply);
}

// The five bytes from BeginRequest, 250 data bytes and the checksum make 256, and the length byte
// holds 256 modulo 256, which is 0.
TEST_F(ProtocolTest, RequestOf256BytesGoesOutWithLengthByteZero) {
  Answer(kGood);
  link->BeginRequest(244, 10);
  for (int i = 0; i < 250; ++i) link->PutByte(0x5A);
  link->Exchange();
  ASSERT_EQ(fake.serial.writes.size(), 1u);
  EXPECT_EQ(fake.serial.writes[0].bytes.size(), 256u);
  EXPECT_EQ(fake.serial.writes[0].bytes[0], 0x00);
}

// One more data byte makes 257, which the length byte cannot hold. Exchange fails before anything
// is written.
TEST_F(ProtocolTest, RequestTooLongForTheLengthByteIsNotSent) {
  Answer(kGood);
  link->BeginRequest(244, 10);
  for (int i = 0; i < 251; ++i) link->PutByte(0x5A);
  EXPECT_EQ(FailureOf([&] { link->Exchange(); }), kFrameTooLong);
  EXPECT_TRUE(fake.serial.writes.empty());
}

// The length bytes 00 08, low byte first, give 0x0800 = 2048: 2047 built bytes plus the checksum.
// Data starts at 6, and index 2046 is the last data byte before the checksum at 2047.
TEST_F(ProtocolTest, WideReplyFillingTheWholeAreaIsTaken) {
  link->WideLength = true;
  Frame reply{0x00, 0x08, 0xF4, 0x00, 0x00, 0x00};
  reply.resize(2047, 0x33);
  Answer(Sealed(reply));
  link->Request(244, 1);
  EXPECT_EQ(link->RxIndex, 6);
  link->RxIndex = 2046;
  EXPECT_EQ(link->GetByte(), 0x33);
}

// The length bytes 01 08 give 0x0801 = 2049, one more than the area holds. The frame is refused
// once its length is read, and the third stored byte is 0x00 rather than the 0xF4 sent after it.
TEST_F(ProtocolTest, WideReplyLongerThanTheAreaIsRefusedBeforeItIsStored) {
  link->WideLength = true;
  Frame reply{0x01, 0x08, 0xF4, 0x00, 0x00, 0x00};
  reply.resize(2049, 0x33);
  Answer(reply);
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kReplyTooLong);
  EXPECT_EQ(ReplyArea(3), (Frame{0x01, 0x08, 0x00})) << "nothing past the length was stored";
}

// A wide length of 6 is below the seven bytes of the smallest wide reply, so it is refused as
// kNoLink, like lengths 0 and 5 in the normal form.
TEST_F(ProtocolTest, WideReplyShorterThanSevenIsNoLink) {
  link->WideLength = true;
  Answer(Sealed({0x06, 0x00, 0xF4, 0x00, 0x00}));
  EXPECT_EQ(FailureOf([&] { link->RequestOnce(244, 1); }), kNoLink);
}

}  // namespace
}  // namespace linktest
