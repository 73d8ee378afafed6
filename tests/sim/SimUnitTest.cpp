// Pieces of the simulator that need no line: fault texts and settings images.
#include <ostream>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "sim/Simulator.h"

namespace {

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

void PrintTo(const FaultText& c, std::ostream* os) { *os << c.text; }

class ParseFaultTest : public ::testing::TestWithParam<FaultText> {};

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

class BadFaultTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadFaultTest, Refused) { EXPECT_THROW(sim::ParseFault(GetParam()), std::invalid_argument); }

INSTANTIATE_TEST_SUITE_P(Texts, BadFaultTest,
                         ::testing::Values("", "sleepy", "busy:", "busy:cmd", "busy:cmd=", "busy:=5", "busy:cmd=x",
                                           "busy:cmd=5x", "busy:cmd=256", "busy:cmd=-1", "busy:at=0",
                                           "status:a=300", "busy:speed=3", "Busy",
                                           "busy:pause=100"));

uint16_t Word(const std::array<uint8_t, 4096>& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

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
    for (size_t j = 0; j < length; ++j) ASSERT_EQ(m[address + j], static_cast<uint8_t>(9 + 16 * k + j));
    firstBytes.insert(m[address]);
    expected += length;
  }
  EXPECT_EQ(firstBytes.size(), lengths.size()) << "records tell apart";
  EXPECT_EQ(m[expected], 0xFF) << "free space after the last record";
}

TEST(MakeSettingsMemory, SeedChangesTheContentNotTheTable) {
  auto a = sim::MakeSettingsMemory(1, {50}, 1);
  auto b = sim::MakeSettingsMemory(1, {50}, 2);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 40, b.begin()));
  EXPECT_NE(a[40], b[40]);
}

TEST(MakeSettingsMemory, MustFitInTheMemory) {
  // 32 bytes of block 0, 8 of table for one record: 4056 bytes are left.
  EXPECT_NO_THROW(sim::MakeSettingsMemory(1, {4056}));
  EXPECT_THROW(sim::MakeSettingsMemory(1, {4057}), std::invalid_argument);
  EXPECT_THROW(sim::MakeSettingsMemory(1, std::vector<uint16_t>(256, 1)), std::invalid_argument);
  auto empty = sim::MakeSettingsMemory(4, {});
  EXPECT_EQ(empty[32], 0);
  EXPECT_EQ(empty[33], 4);
}

}  // namespace
