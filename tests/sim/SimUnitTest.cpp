// Pieces of the simulator that need no line: fault texts and settings images.
#include <ostream>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <set>
#include <stdexcept>

#include "sim/Simulator.h"
#include "sim/TraceReader.h"

namespace {

// One expected parse result per fault text, with fields matching those of sim::Fault. pauseMs
// defaults to 0, so only the case that gives a pause needs an eighth value.
struct FaultText {
  const char* text;
  sim::FaultKind kind;
  int command;
  int from;
  int count;
  uint8_t a;
  uint8_t b;
  int pauseMs = 0;
};

// Lets gtest name each parameter by its fault text in test output, instead of dumping the struct's
// raw bytes.
void PrintTo(const FaultText& c, std::ostream* os) { *os << c.text; }

class ParseFaultTest : public ::testing::TestWithParam<FaultText> {};

// Compares every field, so a case also pins the defaults. Without cmd= the command is -1, except
// for status, which gets 20. Without at= the first request is 1, and without count= the count is
// 1.
TEST_P(ParseFaultTest, ReadsEveryField) {
  const FaultText& c = GetParam();
  sim::Fault f = sim::ParseFault(c.text);
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_EQ(f.command, c.command);
  EXPECT_EQ(f.fromRequest, c.from);
  EXPECT_EQ(f.count, c.count);
  EXPECT_EQ(f.statusA, c.a);
  EXPECT_EQ(f.statusB, c.b);
  EXPECT_EQ(f.pauseMs, c.pauseMs);
}

using K = sim::FaultKind;
// Numbers may be decimal or 0x-prefixed: cmd=0x14 reads as 20 and b=0x04 as 4. Only hangup takes
// pause=, and unset statuses stay 0, as in "status:cmd=10:b=3".
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFaultTest,
    ::testing::Values(FaultText{"noreply", K::NoReply, -1, 1, 1, 0, 0},
                      FaultText{"busy:cmd=5:at=10:count=2", K::Busy, 5, 10, 2, 0, 0},
                      FaultText{"checksum:count=0", K::BadChecksum, -1, 1, 0, 0, 0},
                      FaultText{"cut:at=3", K::CutShort, -1, 3, 1, 0, 0},
                      FaultText{"garbage:cmd=0x14", K::Garbage, 20, 1, 1, 0, 0},
                      FaultText{"hangup:cmd=1:at=4", K::HangUp, 1, 4, 1, 0, 0},
                      FaultText{"hangup:cmd=10:at=40:pause=1500", K::HangUp, 10, 40, 1, 0, 0, 1500},
                      FaultText{"status:a=1:b=0x04", K::CommitStatus, 20, 1, 1, 1, 4},
                      FaultText{"status:cmd=10:b=3", K::CommitStatus, 10, 1, 1, 0, 3}));

// Each text must be refused with std::invalid_argument, never parsed into some default fault.
class BadFaultTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadFaultTest, Refused) { EXPECT_THROW(sim::ParseFault(GetParam()), std::invalid_argument); }

// Refused: an empty text, an unknown or differently cased kind, and a key with no '=' or no value.
// Also refused: an empty key, a value that is not a number or has trailing characters, and a byte
// value out of 0..255. So are at=0 (requests count from 1), an unknown key, and pause on a kind
// other than hangup.
INSTANTIATE_TEST_SUITE_P(Texts, BadFaultTest,
                         ::testing::Values("", "sleepy", "busy:", "busy:cmd", "busy:cmd=", "busy:=5", "busy:cmd=x",
                                           "busy:cmd=5x", "busy:cmd=256", "busy:cmd=-1", "busy:at=0",
                                           "status:a=300", "busy:speed=3", "Busy",
                                           "busy:pause=100"));

// Little-endian 16-bit read: the byte at `at` is the low half, so bytes 0x2C 0x00 give 44.
uint16_t Word(const std::array<uint8_t, 4096>& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

// Lays out three records with seed 9 and checks the result. The table starts at byte 32 with a
// 4-byte head (count, then layout version), and entry k sits at 32+4k. The entries end at 48, so
// the records occupy 48..87, 88..157 and 158..193, and byte 194 must still be 0xFF.
TEST(MakeSettingsMemory, TableDescribesRecordsLaidOutAfterIt) {
  const std::vector<uint16_t> lengths{40, 70, 36};
  auto m = sim::MakeSettingsMemory(3, lengths, 9);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(m[i], 0xFF) << "block 0 blank, byte " << i;
  EXPECT_EQ(m[32], 3) << "RecordCount";
  EXPECT_EQ(m[33], 3) << "LayoutVersion";
  size_t expected = 32 + 4 + 4 * lengths.size();
  std::set<uint8_t> firstBytes;
  for (size_t k = 1; k <= lengths.size(); ++k) {
    const uint16_t address = Word(m, 32 + 4 * k), length = Word(m, 32 + 4 * k + 2);
    EXPECT_EQ(address, expected) << "record " << k;
    EXPECT_EQ(length, lengths[k - 1]) << "record " << k;
    // Byte j of record k is 9+16k+j modulo 256, so the records start with 25, 41 and 57. ASSERT
    // stops at the first wrong byte rather than reporting every byte.
    for (size_t j = 0; j < length; ++j) ASSERT_EQ(m[address + j], static_cast<uint8_t>(9 + 16 * k + j));
    firstBytes.insert(m[address]);
    expected += length;
  }
  // Distinct first bytes show that each record got its own content and was not a copy of one
  // block.
  EXPECT_EQ(firstBytes.size(), lengths.size()) << "records tell apart";
  EXPECT_EQ(m[expected], 0xFF) << "free space after the last record";
}

// One record makes a 40-byte head (32 blank bytes, 4 of header, 4 of table entry), so only the
// record itself, starting at byte 40, may depend on the seed.
TEST(MakeSettingsMemory, SeedChangesTheContentNotTheTable) {
  auto a = sim::MakeSettingsMemory(1, {50}, 1);
  auto b = sim::MakeSettingsMemory(1, {50}, 2);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 40, b.begin()));
  EXPECT_NE(a[40], b[40]);
}

TEST(MakeSettingsMemory, MustFitInTheMemory) {
  // 32 bytes of block 0, 8 of table for one record: 4056 bytes are left.
  EXPECT_NO_THROW(sim::MakeSettingsMemory(1, {4056}));
  // One byte more than the 4056 that remain must be refused rather than cut short.
  EXPECT_THROW(sim::MakeSettingsMemory(1, {4057}), std::invalid_argument);
  // 256 one-byte records plus their table take only 1316 bytes, well inside the 4096. The refusal
  // therefore comes from the count, which has a single byte at offset 32.
  EXPECT_THROW(sim::MakeSettingsMemory(1, std::vector<uint16_t>(256, 1)), std::invalid_argument);
  // With no records the count byte is 0, yet the layout version given as the first argument is
  // still written.
  auto empty = sim::MakeSettingsMemory(4, {});
  EXPECT_EQ(empty[32], 0);
  EXPECT_EQ(empty[33], 4);
}


// The trace read back: each request with the device side's bytes after it,
// timed from the request (a frame's first byte when the trace has it, the
// line's time in traces of the older form, halfway for late bytes).
struct TraceCase {
  const char* name;
  const char* text;
  // An empty station means the trace's only station. SeveralStationsNeedOneNamed shows that it is
  // refused when the trace holds more than one.
  const char* station;
  // "request | +ms bytes | +ms bytes" per exchange
  std::vector<std::string> exchanges;
};

// Names each trace case by its name in gtest output, not by its long text.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// Renders an exchange in the same form as the expected strings: upper-case two-digit hex separated
// by single spaces, then " | +ms bytes" for each answer in order.
std::string Describe(const sim::TracedExchange& x) {
  auto hex = [](const std::vector<uint8_t>& bytes) {
    std::string s;
    // Four bytes hold a separating space, two hex digits and the terminator.
    char buf[4];
    for (uint8_t b : bytes) {
      std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
      s += buf;
    }
    return s;
  };
  std::string s = hex(x.request);
  for (const sim::TracedBytes& a : x.answers) s += " | +" + std::to_string(a.afterMs) + " " + hex(a.bytes);
  return s;
}

class TraceReaderTest : public ::testing::TestWithParam<TraceCase> {};

// The reader parses the whole stream in its constructor; Exchanges then filters by station.
TEST_P(TraceReaderTest, ReadsEachRequestWithWhatFollowed) {
  const TraceCase& c = GetParam();
  std::istringstream in(c.text);
  const sim::TraceReader reader(in);
  std::vector<std::string> got;
  for (const sim::TracedExchange& x : reader.Exchanges(c.station)) got.push_back(Describe(x));
  EXPECT_EQ(got, c.exchanges);
}

// Worked timings from the cases below. Older form: request at 100 ms, echo at 101 gives +1 and the
// reply at 103 gives +3, while the retried request at 153 gets nothing. The garbage line's first
// byte at 1004 gives +4. Late bytes at 1254 sit halfway between 1204 and 1254, i.e. at 1229, so
// +229. Across the 32-bit clock wrap, 4294967290 to 2 is +8, and the unknown "tremor" record adds
// no bytes.
INSTANTIATE_TEST_SUITE_P(
    Traces, TraceReaderTest,
    ::testing::Values(
        TraceCase{"OlderFormTimesFramesWhenDone",
                  "       100 ms /dev/pts/4 purge    rx\n"
                  "       100 ms /dev/pts/4 request  06 F4 01 00 01 04\n"
                  "       101 ms /dev/pts/4 echo     06 F4 01 00 01 04\n"
                  "       103 ms /dev/pts/4 reply    06 F4 01 00 FF 06\n"
                  "       103 ms /dev/pts/4 retry    2 after: Устройство занято.\n"
                  "       153 ms /dev/pts/4 request  06 F4 01 00 01 04\n"
                  "       256 ms /dev/pts/4 timeout  RS232. Нет связи.\n"
                  "       300 ms /dev/pts/4 --       backup: device-error\n",
                  "",
                  {"06 F4 01 00 01 04 | +1 06 F4 01 00 01 04 | +3 06 F4 01 00 FF 06", "06 F4 01 00 01 04"}},
        TraceCase{"FirstByteTimesAndLateBytes",
                  "      1000 ms COM3 request  06 F4 01 00 01 04\r\n"
                  "      1204 ms COM3 garbage  26 F4 01 (first byte at 1004 ms)\r\n"
                  "      1204 ms COM3 timeout  RS232. Ошибка задержки приема внутри блока.\r\n"
                  "      1204 ms COM3 retry    2 after: RS232. Ошибка задержки приема внутри блока.\r\n"
                  "      1254 ms COM3 late     FF 13\r\n"
                  "      1254 ms COM3 purge    rx\r\n"
                  "      1254 ms COM3 request  06 F4 01 00 01 04\r\n"
                  "      1260 ms COM3 reply    06 F4 01 00 00 05 (first byte at 1258 ms)\r\n",
                  "",
                  {"06 F4 01 00 01 04 | +4 26 F4 01 | +229 FF 13", "06 F4 01 00 01 04 | +4 06 F4 01 00 00 05"}},
        TraceCase{"OneStationOfSeveralWithSpacesInNames",
                  "        10 ms COM 1 request  06 F4 01 00 01 04\n"
                  "        10 ms COM 2 request  08 F4 01 00 05 01 00 FD\n"
                  "        12 ms COM 2 reply    06 F4 01 00 00 05\n"
                  "        13 ms COM 1 reply    06 F4 01 00 FF 06\n",
                  "COM 2",
                  {"08 F4 01 00 05 01 00 FD | +2 06 F4 01 00 00 05"}},
        TraceCase{"ClockWrapAndUnknownRecords",
                  "4294967290 ms COM1 request  06 F4 01 00 01 04\n"
                  "4294967295 ms COM1 tremor   00 00\n"
                  "         4 ms COM1 reply    06 F4 01 00 00 05 (first byte at 2 ms)\n",
                  "COM1",
                  {"06 F4 01 00 01 04 | +8 06 F4 01 00 00 05"}}));

// Stations are listed in the order they first appear in the trace.
TEST(TraceReader, SeveralStationsNeedOneNamed) {
  std::istringstream in(
      "        10 ms COM1 request  06 F4 01 00 01 04\n"
      "        10 ms COM2 request  06 F4 01 00 01 04\n");
  const sim::TraceReader reader(in);
  EXPECT_EQ(reader.Stations(), (std::vector<std::string>{"COM1", "COM2"}));
  try {
    reader.Exchanges("");
    FAIL() << "no station chosen";
  } catch (const sim::TraceFormatError& e) {
    // The error must list each station on its own indented line, so the user can pick one.
    EXPECT_NE(std::string(e.what()).find("\n  COM1\n  COM2"), std::string::npos) << e.what();
  }
  // A named station that never appears is refused as well, not answered with an empty list.
  EXPECT_THROW(reader.Exchanges("COM3"), sim::TraceFormatError);
}

// Each text has a good first line followed by a bad second one. The bad lines are a record without
// time and station, a non-hex byte, a non-numeric first-byte time, and a reply with no bytes.
TEST(TraceReader, NamesTheLineItCannotRead) {
  const char* const bad[] = {
      "        10 ms COM1 request  06 F4 01 00 01 04\nrequest 06 F4\n",
      "        10 ms COM1 request  06 F4 01 00 01 04\n        11 ms COM1 reply    06 G4\n",
      "        10 ms COM1 request  06 F4 01 00 01 04\n        11 ms COM1 reply    06 F4 (first byte at x ms)\n",
      "        10 ms COM1 request  06 F4 01 00 01 04\n        11 ms COM1 reply\n",
  };
  for (const char* text : bad) {
    std::istringstream in(text);
    try {
      // The failure must come from the constructor, since it is the constructor that reads the
      // stream.
      sim::TraceReader reader(in);
      ADD_FAILURE() << "read: " << text;
    } catch (const sim::TraceFormatError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("строка 2: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
