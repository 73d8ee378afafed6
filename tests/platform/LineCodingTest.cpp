/*
 * Tests the termios coding of line settings. EncodeLineSettings must set exactly the data-size,
 * parity and stop-bit flags and leave every other c_cflag and c_iflag bit alone.
 * DecodeLineSettings must then return what the line really got. NearestStandardRate is checked
 * against a table of requested rates. Records no driver takes must be refused without touching the
 * termios record.
 */
#include "platform/linux/LineCoding.h"

#include <ostream>
#include <gtest/gtest.h>

namespace platform_test {
namespace {

using namespace platform;
using platform::linecoding::DecodeLineSettings;
using platform::linecoding::EncodeLineSettings;
using platform::linecoding::NearestStandardRate;

// readBack differs from in only where termios cannot carry the request, as with 1.5 stop bits or
// 250000 bit/s.
struct FormatCase {
  LineSettings in;
  tcflag_t expectedBits;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
  LineSettings readBack;
};

// gtest calls this overload to name each parameterized case in its output.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.in.BaudRate << " bit/s, " << int(c.in.ByteSize) << " bits, parity " << int(c.in.Parity) << ", stop " << int(c.in.StopBits); }

class LineCodingFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineCodingFormat, EncodesTheFlagsAndDecodesTheSameRecord) {
  const FormatCase& c = GetParam();
  termios tio{};
  // Flags outside the format must survive; the previous format must not.
  tio.c_cflag = CLOCAL | CREAD | HUPCL | CS6 | PARENB | PARODD | CMSPAR | CSTOPB;
  // IXON is preset so the test can show that the encoder never touches input flags.
  tio.c_iflag = IXON;
  ASSERT_TRUE(EncodeLineSettings(c.in, tio));

  // Masking keeps only the format bits, so the preset CS6|PARENB|PARODD|CMSPAR|CSTOPB must all be
  // cleared where expectedBits lacks them; the first case must leave exactly CS8.
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.expectedBits);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IXON));
  const LineSettings back = DecodeLineSettings(tio);
  EXPECT_EQ(back.BaudRate, c.readBack.BaudRate);
  EXPECT_EQ(back.ByteSize, c.readBack.ByteSize);
  EXPECT_EQ(back.Parity, c.readBack.Parity);
  EXPECT_EQ(back.StopBits, c.readBack.StopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LineCodingFormat,
    ::testing::Values(
        FormatCase{{19200, 8, kNoParity, kOneStopBit}, CS8, {19200, 8, kNoParity, kOneStopBit}},
        FormatCase{{115200, 8, kNoParity, kTwoStopBits}, CS8 | CSTOPB, {115200, 8, kNoParity, kTwoStopBits}},
        FormatCase{{9600, 7, kEvenParity, kOneStopBit}, CS7 | PARENB, {9600, 7, kEvenParity, kOneStopBit}},
        FormatCase{{4800, 6, kOddParity, kTwoStopBits}, CS6 | PARENB | PARODD | CSTOPB, {4800, 6, kOddParity, kTwoStopBits}},
        FormatCase{{57600, 8, kMarkParity, kOneStopBit}, CS8 | PARENB | PARODD | CMSPAR, {57600, 8, kMarkParity, kOneStopBit}},
        FormatCase{{38400, 5, kSpaceParity, kTwoStopBits}, CS5 | PARENB | CMSPAR | CSTOPB, {38400, 5, kSpaceParity, kTwoStopBits}},
        // termios has no 1.5 stop bits: two is what the line gets and reports.
        FormatCase{{1200, 5, kNoParity, kOneAndHalfStopBits}, CS5 | CSTOPB, {1200, 5, kNoParity, kTwoStopBits}},
        // A rate without a code is replaced; the record read back says which.
        FormatCase{{250000, 8, kNoParity, kOneStopBit}, CS8, {230400, 8, kNoParity, kOneStopBit}}));

struct RateCase {
  uint32_t asked;
  uint32_t nearest;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.asked << " -> " << c.nearest; }

class LineCodingRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(LineCodingRate, PicksTheNearestStandardRate) {
  EXPECT_EQ(NearestStandardRate(GetParam().asked), GetParam().nearest);
}

// A tie goes to the slower rate: 14400 lies 4800 from both 9600 and 19200, so it gives 9600.
// 1100000 gives 1152000 (52000 away, against 100000 from 1000000). Anything above 4000000 clamps
// to it, and 1 rises to 50.
INSTANTIATE_TEST_SUITE_P(Rates, LineCodingRate,
                         ::testing::Values(RateCase{19200, 19200}, RateCase{19000, 19200}, RateCase{250000, 230400},
                                           RateCase{14400, 9600},    // 4800 from 9600 and from 19200: the slower
                                           RateCase{100, 110}, RateCase{1, 50}, RateCase{4000000, 4000000},
                                           RateCase{5000000, 4000000}, RateCase{4294967295u, 4000000},
                                           RateCase{1000000, 1000000}, RateCase{1100000, 1152000}));

// The bad records are, in order: rate 0, 4 data bits, 9 data bits, parity code 5 and stop-bit code
// 3.
TEST(LineCoding, RefusesARecordNoDriverTakesAndLeavesTheSettingsAlone) {
  const LineSettings bad[] = {
      {0, 8, kNoParity, kOneStopBit},  // B0 would hang the line up
      {9600, 4, kNoParity, kOneStopBit},  {9600, 9, kNoParity, kOneStopBit},
      {9600, 8, 5, kOneStopBit},          {9600, 8, kNoParity, 3},
  };
  for (const LineSettings& record : bad) {
    termios tio{};
    // A known rate plus CS7|PARENB make any partial write by a refusing encoder show up in
    // c_cflag.
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CS7 | PARENB;
    const termios before = tio;
    EXPECT_FALSE(EncodeLineSettings(record, tio)) << record.BaudRate << " " << int(record.ByteSize);
    EXPECT_EQ(tio.c_cflag, before.c_cflag);
  }
}

}  // namespace
}  // namespace platform_test
