// The frame buffer and the device object: frames built in memory, reply
// checks, typed reads and their limits, menu entries, construction defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/MenuItem.h"
#include "tests/link/LinkFixture.h"
#include "util/AccessGate.h"

namespace linktest {
namespace {

using fw::FrameBuffer;

// Outgoing copies IoBuffer from 0 through TxLength inclusive, because TxLength indexes the
// checksum slot; an empty frame has TxLength 1 and is two bytes.
class FrameBufferTest : public LinkTest {
 protected:
  Frame Outgoing() const { return Frame(link->IoBuffer.begin(), link->IoBuffer.begin() + link->TxLength + 1); }
  // The bytes are written into the reply area at kReplyOffset + at, as if the device had answered.
  void PutReply(const Frame& bytes, int at = 0) {
    std::memcpy(link->IoBuffer.data() + FrameBuffer::kReplyOffset + at, bytes.data(), bytes.size());
  }
};

// The length byte is 2 and the checksum FE, so 02 + FE = 0x100 sums to zero mod 256.
TEST_F(FrameBufferTest, EmptyFrameIsLengthTwoAndChecksumFE) {
  link->ResetFrame();
  EXPECT_EQ(link->TxLength, 1);
  link->FinishFrame();
  EXPECT_EQ(link->TxLength, 1) << "FinishFrame does not advance TxLength";
  EXPECT_EQ(Hex(Outgoing()), "02 FE");
}

// 0x1234 becomes 34 12 and 1.0f becomes the IEEE single 00 00 80 3F. The length 0x0D counts 13
// bytes: the length byte, 11 data bytes and the checksum.
TEST_F(FrameBufferTest, TypedPutsAreLittleEndian) {
  link->ResetFrame();
  link->PutWord(0x1234);
  link->PutLong(0x12345678);
  link->PutSingle(1.0f);
  link->PutByte(0xAB);
  link->FinishFrame();
  EXPECT_EQ(Hex(Outgoing()), Hex(Sealed({0x0D, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F, 0xAB})));
}

// Four content bytes put TxLength at 5, and the checksum 04 brings 06+F4+01+00+01 to 0x100.
TEST_F(FrameBufferTest, ContentF4010001MakesTheIdentityFrame) {
  link->ResetFrame();
  for (uint8_t b : {0xF4, 0x01, 0x00, 0x01}) link->PutByte(b);
  EXPECT_EQ(link->TxLength, 5);
  link->FinishFrame();
  EXPECT_EQ(Hex(Outgoing()), "06 F4 01 00 01 04");
}

TEST_F(FrameBufferTest, CheckReplyPassesAGoodReplyAndFailsEverySingleByteChange) {
  const Frame good{0x06, 0xF4, 0x01, 0x00, 0x01, 0x04};
  PutReply(good);
  EXPECT_TRUE(link->CheckReply());
  // Adding 0x01 or 0x80 changes the lowest or the highest bit of each byte in turn.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (uint8_t delta : {0x01, 0x80}) {
      Frame spoilt = good;
      spoilt[i] = static_cast<uint8_t>(spoilt[i] + delta);
      if (i == 0 && spoilt[0] < good[0]) continue;  // a shorter length sums other bytes
      PutReply(spoilt);
      EXPECT_FALSE(link->CheckReply()) << "byte " << i << " changed: " << Hex(spoilt);
    }
  }
}

// A length of zero means no byte is summed, so the check passes whatever follows.
TEST_F(FrameBufferTest, CheckReplyWithLengthZeroSumsNothing) {
  PutReply({0x00, 0x12, 0x34});
  EXPECT_TRUE(link->CheckReply());
}

// The reply sits at offset 10 and RxIndex starts there. Word 2 + long 4 + single 4 + double 8 +
// byte 1 = 19 bytes, hence 29; 00…F0 3F is the IEEE double 1.0.
TEST_F(FrameBufferTest, TypedReadsAreLittleEndianAndAdvanceRxIndex) {
  PutReply({0xFF, 0x7F, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x5A}, 10);
  link->RxIndex = 10;
  EXPECT_EQ(link->GetWord(), 0x7FFF);
  EXPECT_EQ(link->RxIndex, 12);
  EXPECT_EQ(link->GetLong(), 0x12345678u);
  EXPECT_EQ(link->GetSingle(), 1.0f);
  EXPECT_EQ(link->GetDouble(), 1.0);
  EXPECT_EQ(link->GetByte(), 0x5A);
  EXPECT_EQ(link->RxIndex, 29);
}

// 254 data bytes plus length and checksum make 256, which the one-byte length field carries as 0;
// the sum check over all 256 still holds.
TEST_F(FrameBufferTest, OneByteLengthFrameOf256BytesCarriesLengthZero) {
  link->ResetFrame();
  for (int i = 0; i < 254; ++i) link->PutByte(static_cast<uint8_t>(i));
  link->FinishFrame();
  EXPECT_EQ(link->IoBuffer[0], 0x00);
  unsigned sum = 0;
  for (int i = 0; i < 256; ++i) sum += link->IoBuffer[i];
  EXPECT_EQ(sum % 256, 0u);
}

// 255 data bytes would make a 257-byte frame, which FinishFrame refuses with kFrameTooLong.
TEST_F(FrameBufferTest, OneByteLengthFrameOf257BytesIsRefused) {
  link->ResetFrame();
  for (int i = 0; i < 255; ++i) link->PutByte(0);
  EXPECT_EQ(FailureOf([&] { link->FinishFrame(); }), kFrameTooLong);
}

// With WideLength the length takes two bytes. The request area fills up to kAreaSize - 1, the
// checksum's slot, so one more byte is refused. The length bytes 00 08 read little-endian give
// 0x0800, and the reply area stays untouched.
TEST_F(FrameBufferTest, WideFrameFillsTheWholeRequestAreaAndNoMore) {
  link->WideLength = true;
  link->ResetFrame();
  for (int i = 1; i < FrameBuffer::kAreaSize - 1; ++i) link->PutByte(0x11);
  EXPECT_EQ(FailureOf([&] { link->PutByte(0x11); }), kFrameTooLong) << "the last byte is the checksum's";
  EXPECT_EQ(link->TxLength, FrameBuffer::kAreaSize - 1);
  link->FinishFrame();
  EXPECT_EQ(link->IoBuffer[0], 0x00);
  EXPECT_EQ(link->IoBuffer[1], 0x08);
  EXPECT_EQ(link->IoBuffer[FrameBuffer::kReplyOffset], 0x00) << "nothing reached the reply area";
}

// A typed read may not leave the reply area; RxIndex stays where it was.
struct AreaReadCase {
  // The index the read starts from, the read to try, and whether it lies wholly inside the reply
  // area.
  const char* name;
  int32_t rxIndex;
  std::function<void(fw::Protocol&)> read;
  bool fits;
};

void PrintTo(const AreaReadCase& c, std::ostream* os) { *os << c.name; }

class AreaReadTest : public FrameBufferTest, public ::testing::WithParamInterface<AreaReadCase> {};

// A read that would leave the area fails with kReadPastReply and must leave RxIndex unchanged.
TEST_P(AreaReadTest, StaysInsideTheReplyArea) {
  const AreaReadCase& c = GetParam();
  link->RxIndex = c.rxIndex;
  const std::string failure = FailureOf([&] { c.read(*link); });
  if (c.fits) {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_EQ(failure, kReadPastReply);
    EXPECT_EQ(link->RxIndex, c.rxIndex);
  }
}

// The reply area spans 0–2047: a byte at 2047 and a double at 2040 (ending at 2047) fit, while a
// word at 2047, a long at 2045 or a double at 2041 run one byte past. Negative and 0x7FFFFFFF
// indexes are refused too.
INSTANTIATE_TEST_SUITE_P(
    Limits, AreaReadTest,
    ::testing::Values(AreaReadCase{"LastByte", 2047, [](fw::Protocol& l) { l.GetByte(); }, true},
                      AreaReadCase{"ByteAfterArea", 2048, [](fw::Protocol& l) { l.GetByte(); }, false},
                      AreaReadCase{"WordAcrossEnd", 2047, [](fw::Protocol& l) { l.GetWord(); }, false},
                      AreaReadCase{"LongAcrossEnd", 2045, [](fw::Protocol& l) { l.GetLong(); }, false},
                      AreaReadCase{"DoubleAtEnd", 2040, [](fw::Protocol& l) { l.GetDouble(); }, true},
                      AreaReadCase{"DoubleAcrossEnd", 2041, [](fw::Protocol& l) { l.GetDouble(); }, false},
                      AreaReadCase{"NegativeIndex", -1, [](fw::Protocol& l) { l.GetByte(); }, false},
                      AreaReadCase{"HugeIndex", 0x7FFFFFFF, [](fw::Protocol& l) { l.GetWord(); }, false}),
    [](const ::testing::TestParamInfo<AreaReadCase>& info) { return std::string(info.param.name); });

// The expected state of the link the fixture built: line defaults, timeouts, empty frame counters,
// port 1, and the port still closed.
TEST_F(FrameBufferTest, ConstructionDefaults) {
  EXPECT_EQ(link->SectionName, "RS232");
  EXPECT_EQ(link->MenuCaption, "RS232");
  EXPECT_TRUE(link->UsePrimaryMenu);
  EXPECT_FALSE(link->UseSecondaryMenu);
  EXPECT_EQ(link->PrimaryItem, nullptr) << "built without menus";
  EXPECT_EQ(link->BaudRate, 115200u);
  EXPECT_EQ(link->ByteSize, 8);
  EXPECT_EQ(link->Parity, 0);
  EXPECT_EQ(link->StopBits, 2) << "two stop bits, not one";
  EXPECT_EQ(link->PortType, 0);
  EXPECT_FALSE(link->ShortHeader);
  EXPECT_FALSE(link->WideLength);
  EXPECT_EQ(link->ByteTimeout, 200);
  EXPECT_EQ(link->ReplyTimeout, 1000);
  EXPECT_EQ(link->TxLength, 0);
  EXPECT_EQ(link->RxIndex, 0);
  EXPECT_FALSE(link->IsOpen()) << "the constructor does not open the port";
  EXPECT_EQ(link->PortNumber, 1);
}

// Any value above 2 is stored as 0, including 3 and 255, whatever was set before.
TEST_F(FrameBufferTest, SetPortTypeStoresZeroForValuesAboveTwo) {
  link->SetPortType(2);
  EXPECT_EQ(link->PortType, 2);
  link->SetPortType(3);
  EXPECT_EQ(link->PortType, 0);
  link->SetPortType(1);
  link->SetPortType(255);
  EXPECT_EQ(link->PortType, 0);
}

// A Protocol built with a primary menu adds one captioned entry holding one command, and the
// secondary menu stays empty. Clicking the command shows the port dialog, i.e. runs ChoosePort.
TEST_F(FrameBufferTest, WithAPrimaryMenuTheLinkOffersThePortNumberCommand) {
  fw::MenuItem primary;
  fw::MenuItem secondary;
  fw::Protocol withMenu(&primary, &secondary, fake.Link());
  ASSERT_EQ(primary.Items().size(), 1u);
  EXPECT_TRUE(secondary.Items().empty());
  const fw::MenuItem& entry = *primary.Items()[0];
  EXPECT_EQ(&entry, withMenu.PrimaryItem);
  EXPECT_EQ(entry.Caption, "RS232");
  ASSERT_EQ(entry.Items().size(), 1u);
  const fw::MenuItem& command = *entry.Items()[0];
  EXPECT_EQ(command.Caption, "Номер СОМ-порта");
  EXPECT_EQ(command.HelpContext, 10000);
  EXPECT_EQ(command.ShortCut, 0);
  command.Click();
  EXPECT_EQ(ui.portDialogs.size(), 1u) << "the command is ChoosePort";
}

// AddMenuCommand returns nullptr while there is no primary item, and UseSecondaryMenu alone only
// adds a captioned entry under the secondary menu. After CreateMenuItems with UsePrimaryMenu,
// commands are accepted, their shortcut comes from TextToShortCut, and Click runs the given
// callback.
TEST_F(FrameBufferTest, MenuEntriesFollowTheUseFlags) {
  fw::MenuItem primary;
  fw::MenuItem secondary;
  fw::Protocol device(nullptr, nullptr, fake.Link());
  EXPECT_EQ(device.AddMenuCommand("x", "(None)", nullptr, 1), nullptr) << "no primary item: nothing is made";
  device.PrimaryMenu = &primary;
  device.SecondaryMenu = &secondary;
  device.MenuCaption = "Dev";
  device.UsePrimaryMenu = false;
  device.UseSecondaryMenu = true;
  device.CreateMenuItems();
  EXPECT_TRUE(primary.Items().empty());
  ASSERT_EQ(secondary.Items().size(), 1u);
  EXPECT_EQ(secondary.Items()[0]->Caption, "Dev");
  EXPECT_EQ(device.AddMenuCommand("x", "(None)", nullptr, 1), nullptr) << "only the primary item takes commands";

  device.UsePrimaryMenu = true;
  device.UseSecondaryMenu = false;
  device.CreateMenuItems();
  int clicks = 0;
  fw::MenuItem* item = device.AddMenuCommand("Go", "Ctrl+G", [&] { ++clicks; }, 42);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ShortCut, fw::TextToShortCut("Ctrl+G"));
  EXPECT_NE(item->ShortCut, 0);
  EXPECT_EQ(item->HelpContext, 42);
  item->Click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(device.PrimaryItem->Items().size(), 1u);
}

}  // namespace
}  // namespace linktest
