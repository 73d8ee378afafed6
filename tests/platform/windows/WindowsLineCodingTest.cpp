/*
 * Checks the conversion between the platform's LineSettings record and a Win32 DCB. The record's
 * parity and stop-bit codes must equal the DCB constants. EncodeLineSettings writes only the rate
 * and the byte format, and it refuses out-of-range records without touching the DCB.
 * DecodeLineSettings reads the four values back, and MakeRaw clears flow control and character
 * handling. Each test builds its DCB by hand, with unrelated fields set, to see what the coding
 * leaves alone.
 */
#include "platform/windows/LineCoding.h"

#include <gtest/gtest.h>

namespace platform_test {
namespace {

using namespace platform;

TEST(WindowsLineCoding, RecordCodesAreTheDcbCodes) {
  // The record was shaped after the DCB; a mismatch here would send every
  // parity or stop-bits setting to the driver as another one.
  EXPECT_EQ(kNoParity, NOPARITY);
  EXPECT_EQ(kOddParity, ODDPARITY);
  EXPECT_EQ(kEvenParity, EVENPARITY);
  EXPECT_EQ(kMarkParity, MARKPARITY);
  EXPECT_EQ(kSpaceParity, SPACEPARITY);
  EXPECT_EQ(kOneStopBit, ONESTOPBIT);
  EXPECT_EQ(kOneAndHalfStopBits, ONE5STOPBITS);
  EXPECT_EQ(kTwoStopBits, TWOSTOPBITS);
}

TEST(WindowsLineCoding, EncodesTheFormatAndLeavesTheRestAlone) {
  const LineSettings cases[] = {
      {19200, 8, kNoParity, kOneStopBit},   {115200, 8, kNoParity, kTwoStopBits}, {9600, 7, kEvenParity, kOneStopBit},
      {4800, 6, kOddParity, kTwoStopBits},  {57600, 8, kMarkParity, kOneStopBit}, {38400, 5, kSpaceParity, kTwoStopBits},
      {1200, 5, kNoParity, kOneAndHalfStopBits},
      // Any rate goes to the driver as asked; the driver decides.
      {250000, 8, kNoParity, kOneStopBit},
  };
  // The DCB is filled with a different format and unrelated fields (CTS flow, XonChar) before each
  // encode, so the test sees both that the format is overwritten and that the rest survives.
  for (const LineSettings& in : cases) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.ByteSize = 6;
    dcb.Parity = ODDPARITY;
    dcb.fParity = TRUE;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = TRUE;
    dcb.XonChar = 0x11;
    ASSERT_TRUE(dcbcoding::EncodeLineSettings(in, dcb));
    EXPECT_EQ(dcb.BaudRate, in.BaudRate);
    EXPECT_EQ(dcb.ByteSize, in.ByteSize);
    EXPECT_EQ(dcb.Parity, in.Parity);
    EXPECT_EQ(dcb.StopBits, in.StopBits);
    // fParity must follow the choice: set for every parity but none, and cleared for none.
    EXPECT_EQ(dcb.fParity != 0, in.Parity != kNoParity) << in.BaudRate;
    EXPECT_TRUE(dcb.fOutxCtsFlow);
    EXPECT_EQ(dcb.XonChar, 0x11);

    // Decoding the just-encoded DCB must return the same four values, so encode and decode stay
    // inverses for every accepted record.
    const LineSettings back = dcbcoding::DecodeLineSettings(dcb);
    EXPECT_EQ(back.BaudRate, in.BaudRate);
    EXPECT_EQ(back.ByteSize, in.ByteSize);
    EXPECT_EQ(back.Parity, in.Parity);
    EXPECT_EQ(back.StopBits, in.StopBits);
  }
}

TEST(WindowsLineCoding, RefusesRecordsNoDriverTakesAndLeavesTheDcbAsItWas) {
  // Refused: rate 0, byte sizes 4 and 9, parity code 5 and stop-bit code 3.
  const LineSettings cases[] = {
      {0, 8, kNoParity, kOneStopBit},  {9600, 4, kNoParity, kOneStopBit}, {9600, 9, kNoParity, kOneStopBit},
      {9600, 8, 5, kOneStopBit},       {9600, 8, kNoParity, 3},
  };
  for (const LineSettings& in : cases) {
    DCB dcb{};
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    // A refused record leaves the DCB untouched, including its zeroed parity and stop bits.
    EXPECT_FALSE(dcbcoding::EncodeLineSettings(in, dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  }
}

TEST(WindowsLineCoding, ParityWithoutTheParityFlagIsNoParity) {
  DCB dcb{};
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = EVENPARITY;
  dcb.fParity = FALSE;
  // Decoding reads Parity only when fParity is set; otherwise it reports no parity.
  EXPECT_EQ(dcbcoding::DecodeLineSettings(dcb).Parity, kNoParity);
}

TEST(WindowsLineCoding, RawLeavesNoFlowControlAndNoCharacterHandling) {
  DCB dcb{};
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = TRUE;
  dcb.fDsrSensitivity = dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = TRUE;
  dcb.fRtsControl = RTS_CONTROL_TOGGLE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.BaudRate = 19200;
  dcb.ByteSize = 7;
  dcbcoding::MakeRaw(dcb);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX);
  EXPECT_FALSE(dcb.fDsrSensitivity || dcb.fErrorChar || dcb.fNull || dcb.fAbortOnError);
  // RTS is the link's to drive (RS485 direction); a driver toggling it would fight it.
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  // MakeRaw changes only handshaking and character handling; the rate and byte size set above must
  // come through unchanged.
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.ByteSize, 7);
}

}  // namespace
}  // namespace platform_test
