// The library's own loaders against their dialects on the fake port: every
// pause runs on the fake clock, so the 1000, 3000 and 5000 ms waits cost
// nothing and are checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/link/DialectDevice.h"
#include "tests/link/LinkFixture.h"
#include "tests/support/TempFolder.h"

namespace linktest {
namespace {

// Gives deterministic filler where byte i is seed + 13·i, plus one for each full 256 bytes, kept
// to 8 bits. For seed 1 this starts 1, 14, 27.
Frame Pattern(std::size_t size, uint8_t seed) {
  Frame bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

// The caller keeps from + size within bytes; no range is checked.
Frame Slice(const Frame& bytes, std::size_t from, std::size_t size) {
  return Frame(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// ReplyTimeout of each request of a command (all equal, else the list).
std::vector<uint16_t> Timeouts(const DialectDevice& device, uint8_t command) {
  // Only changes are kept, so consecutive equal time-outs collapse: {100, 100, 500} gives {100,
  // 500}, and a single value means every request of the command used it.
  std::vector<uint16_t> out;
  for (const SeenRequest& r : device.Of(command))
    if (out.empty() || out.back() != r.replyTimeout) out.push_back(r.replyTimeout);
  return out;
}

// Gives each distinct rate once, in order of first use: 4800, 9600, 4800 gives {4800, 9600}.
std::vector<uint32_t> Rates(const DialectDevice& device) {
  std::vector<uint32_t> out;
  for (const SeenRequest& r : device.requests)
    if (std::find(out.begin(), out.end(), r.baudRate) == out.end()) out.push_back(r.baudRate);
  return out;
}

class LoaderTest : public LinkTest {
 protected:
  std::string WriteImage(const Frame& bytes, const std::string& name = "image.rom") {
    const std::string path = folder / name;
    fwtest::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  // std::ref hands the fake a reference rather than a copy, so the test's later checks see the
  // requests and memory the link produced on this very device.
  void Attach(DialectDevice& device) { fake.serial.device = std::ref(device); }
  // Counts exact matches of an event name such as "open COM1" among what the fake port logged.
  std::size_t Count(const std::string& event) const {
    const auto names = fake.serial.EventNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
  }
  // Checks that exactly one progress window was made and is gone, and that the rate and the 1000
  // ms reply time-out are back after the loader.
  void ExpectWindowGoneAndLinkRestored(uint32_t rate) {
    EXPECT_EQ(ui.progress.created, 1);
    EXPECT_FALSE(ui.progress.Alive());
    EXPECT_EQ(link->BaudRate, rate);
    EXPECT_EQ(link->ReplyTimeout, 1000);
  }

  fwtest::TempFolder folder;
};

// ---- LoadFirmwareByType (240)

TEST_F(LoaderTest, ByTypeErasesThenSendsEveryWholeBlock) {
  // Builds chip 663 with 256-byte blocks sent as 128-byte packets.
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  Attach(device);
  // 612 bytes hold two whole 256-byte blocks; the trailing 100 bytes are never sent, so only
  // addresses 0 and 256 are committed.
  const Frame image = Pattern(512 + 100, 1);
  link->LoadFirmwareByType(WriteImage(image), true, 7372800.0, 663);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_TRUE(device.faults.empty());
  // After commands 1 and 2, each block is its two packets (256 / 128) followed by a 20, and a
  // single 6 closes the run.
  EXPECT_EQ(device.Commands(), (std::vector<uint8_t>{1, 2, 10, 10, 20, 10, 10, 20, 6}));
  EXPECT_EQ(device.commitAddresses, (std::vector<uint32_t>{0, 256}));
  ASSERT_EQ(device.program.size(), 2u);
  EXPECT_EQ(device.program[0], Slice(image, 0, 256));
  EXPECT_EQ(device.program[256], Slice(image, 256, 256));
  EXPECT_TRUE(device.erased);

  // A 7372800 Hz clock gives 7372800 / 1536 = 4800, used by every request, including the first.
  EXPECT_EQ(Rates(device), std::vector<uint32_t>{4800});
  EXPECT_EQ(Timeouts(device, 1), std::vector<uint16_t>{100});
  EXPECT_EQ(Timeouts(device, 2), std::vector<uint16_t>{4000});
  EXPECT_EQ(Timeouts(device, 10), std::vector<uint16_t>{500});
  EXPECT_EQ(Timeouts(device, 20), std::vector<uint16_t>{1000});
  EXPECT_EQ(Timeouts(device, 6), std::vector<uint16_t>{100});
  EXPECT_EQ(device.Of(10)[1].data[0], 1) << "packets are numbered within the block";

  // The single 1000 ms sleep; the next check places it after command 2 and before the first
  // packet.
  EXPECT_EQ(fake.clock.SleepDurations(), std::vector<uint32_t>{1000});
  EXPECT_GE(device.Of(10)[0].atMs - device.Of(2)[0].atMs, 1000u) << "the pause follows the erase";

  EXPECT_EQ(ui.progress.labels, (std::vector<std::string>{kSwitchOn, kDetectingChip, kErasing, kLoadingProgram}));
  // The gauge moves once per block: 1 of 2 gives 50, 2 of 2 gives 100.
  EXPECT_EQ(ui.progress.gauges, (std::vector<int>{50, 100}));
  EXPECT_EQ(std::vector<std::string>(ui.progress.history.begin(), ui.progress.history.begin() + 5),
            (std::vector<std::string>{"create", "show", "cancel-visible:1", "label:" + kSwitchOn, "gauge-visible:0"}));
  // The loader restores 115200 both in the Protocol and on the fake line itself.
  ExpectWindowGoneAndLinkRestored(115200);
  EXPECT_TRUE(link->IsOpen()) << "the port stays open";
  EXPECT_EQ(fake.serial.LineOf(1).BaudRate, 115200u);
}

TEST_F(LoaderTest, ByTypeLineRateFollowsTheDeviceClock) {
  struct {
    double clockHz;
    uint32_t rate;
  } const cases[] = {{7372800.0, 4800}, {14745600.0, 9600}, {3686400.0, 2400}, {11059200.0, 7200}, {7372801.0, 4800}};
  const std::string path = WriteImage(Pattern(256, 3));
  for (const auto& c : cases) {
    DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
    Attach(device);
    // With checking off and expected type 0, the reported chip is not compared; only the rate is
    // looked at.
    link->LoadFirmwareByType(path, false, c.clockHz, 0);
    EXPECT_EQ(Rates(device), std::vector<uint32_t>{c.rate}) << c.clockHz;
  }
  EXPECT_TRUE(ui.errors.empty());
}

struct ChipCase {
  const char* name;
  uint16_t type;
  int block;
  int packet;
  std::size_t largest;
};
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class ChipTableTest : public LoaderTest, public ::testing::WithParamInterface<ChipCase> {};

// largest is a whole number of blocks; for 663 it is 126976 / 256 = 496 blocks of two packets, the
// last committed at 126976 − 256 = 126720.
TEST_P(ChipTableTest, LargestImageGoesOutInTheChipsBlocksAndOneByteMoreIsRefused) {
  const ChipCase& c = GetParam();
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, c.type, c.block, c.packet);
  Attach(device);
  const Frame image = Pattern(c.largest, 7);
  link->LoadFirmwareByType(WriteImage(image), true, 7372800.0, c.type);
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_TRUE(device.faults.empty()) << device.faults.front();
  const std::size_t blocks = c.largest / static_cast<std::size_t>(c.block);
  ASSERT_EQ(device.commitAddresses.size(), blocks);
  EXPECT_EQ(device.Of(10).size(), blocks * static_cast<std::size_t>(c.block / c.packet));
  EXPECT_EQ(device.commitAddresses.back(), c.largest - static_cast<std::size_t>(c.block));
  EXPECT_EQ(device.program[device.commitAddresses.back()], Slice(image, c.largest - c.block, c.block));
  EXPECT_EQ(ui.progress.gauges.back(), 100);

  // A fresh device is built for the second run so that its command list starts empty.
  DialectDevice again = DialectDevice::ByType(*link, fake.clock, c.type, c.block, c.packet);
  Attach(again);
  link->LoadFirmwareByType(WriteImage(Pattern(c.largest + 1, 7)), true, 7372800.0, c.type);
  EXPECT_EQ(ui.errors, std::vector<std::string>{kImageTooLong});
  // Only command 1 reaches the device: the image one byte too long for the chip is turned down
  // after the chip is asked and before command 2.
  EXPECT_EQ(again.Commands(), std::vector<uint8_t>{1}) << "refused before the erase";
}

// 916 and 1172 both allow 120 blocks of 128 bytes; 2195 allows 112 blocks of 64 bytes, each a
// single packet.
INSTANTIATE_TEST_SUITE_P(Chips, ChipTableTest,
                         ::testing::Values(ChipCase{"Chip663", 663, 256, 128, 126976},
                                           ChipCase{"Chip664", 664, 256, 128, 258048},
                                           ChipCase{"Chip916", 916, 128, 128, 15360},
                                           ChipCase{"Chip1172", 1172, 128, 128, 15360},
                                           ChipCase{"Chip2195", 2195, 64, 64, 7168},
                                           ChipCase{"Chip7829", 7829, 128, 128, 31744}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  uint16_t reported;
  bool check;
  uint16_t expected;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ChipRefusalTest : public LoaderTest, public ::testing::WithParamInterface<RefusalCase> {};

// The progress label stays on the chip-detection text, showing where the run ended.
TEST_P(ChipRefusalTest, WrongMicrocontrollerEndsTheRunBeforeTheErase) {
  const RefusalCase& c = GetParam();
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, c.reported, 256, 128);
  Attach(device);
  link->LoadFirmwareByType(WriteImage(Pattern(512, 1)), c.check, 7372800.0, c.expected);
  EXPECT_EQ(ui.errors, std::vector<std::string>{kWrongChip});
  EXPECT_TRUE(ui.infos.empty());
  EXPECT_EQ(device.Commands(), std::vector<uint8_t>{1});
  EXPECT_EQ(ui.progress.label, kDetectingChip);
  ExpectWindowGoneAndLinkRestored(115200);
}

// A type outside the table is refused whether checking is on (even when it is the expected type)
// or off.
INSTANTIATE_TEST_SUITE_P(Cases, ChipRefusalTest,
                         ::testing::Values(RefusalCase{"OtherThanExpected", 664, true, 663},
                                           RefusalCase{"UnknownWhenChecked", 1000, true, 1000},
                                           RefusalCase{"UnknownUnchecked", 1000, false, 663}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// With checking off, the reported 916 supplies its own 128-byte blocks, so 256 bytes commit at 0
// and 128 instead of a single 256-byte block.
TEST_F(LoaderTest, ByTypeUncheckedTakesAnyChipOfTheTable) {
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 916, 128, 128);
  Attach(device);
  link->LoadFirmwareByType(WriteImage(Pattern(256, 1)), false, 7372800.0, 663);
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_EQ(device.commitAddresses, (std::vector<uint32_t>{0, 128}));
}

TEST_F(LoaderTest, ByTypeRefusesARateTheDriverWillNotTake) {
  // The fake driver answers 4807 when asked for 4800, and the loader refuses that mismatch before
  // any window or request.
  fake.serial.rateFilter = [](uint32_t asked) { return asked == 4800 ? 4807u : asked; };
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  Attach(device);
  link->LoadFirmwareByType(WriteImage(Pattern(256, 1)), true, 7372800.0, 663);
  EXPECT_EQ(ui.errors, std::vector<std::string>{kCannotSetRate});
  EXPECT_EQ(ui.progress.created, 0);
  EXPECT_TRUE(device.requests.empty());
  EXPECT_EQ(link->BaudRate, 115200u);
  EXPECT_EQ(fake.serial.LineOf(1).BaudRate, 115200u);
}

TEST_F(LoaderTest, ByTypeWithoutFileName) {
  link->LoadFirmwareByType("", true, 7372800.0, 663);
  EXPECT_TRUE(ui.log.empty()) << "no window, no message";
  EXPECT_TRUE(link->IsOpen());
  // 4800 is the rate for the 7372800 Hz clock, so the switch happens before the empty name is
  // noticed.
  EXPECT_EQ(link->BaudRate, 4800u) << "returns before anything is restored";
}

TEST_F(LoaderTest, ByTypeWithMissingFileRestoresTheRateAndNamesTheFile) {
  const std::string path = folder / "absent.rom";
  // The error names the full path, no window is made, and the rate is back at 115200.
  link->LoadFirmwareByType(path, true, 7372800.0, 663);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Не могу найти файл " + path + "."});
  EXPECT_EQ(ui.progress.created, 0);
  EXPECT_EQ(link->BaudRate, 115200u);
}

struct FailureCase {
  const char* name;
  uint8_t silentCommand;
  std::vector<uint8_t> commands;
  bool info;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ByTypeFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ByTypeFailureTest, LinkFailureIsShownAndEndsTheRun) {
  const FailureCase& c = GetParam();
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  // The silent command is never answered.
  device.silentCommands = {c.silentCommand};
  Attach(device);
  link->LoadFirmwareByType(WriteImage(Pattern(256, 1)), true, 7372800.0, 663);
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoLink});
  EXPECT_EQ(device.Commands(), c.commands);
  EXPECT_TRUE(ui.infos.empty()) << "no final message";
  ExpectWindowGoneAndLinkRestored(115200);
}

// Each command that is never answered is sent three times in all before the no-link error, e.g.
// {1, 2, 2, 2} when the erase is silent.
INSTANTIATE_TEST_SUITE_P(
    Commands, ByTypeFailureTest,
    ::testing::Values(FailureCase{"Erase", 2, {1, 2, 2, 2}, false},
                      FailureCase{"Packet", 10, {1, 2, 10, 10, 10}, false},
                      FailureCase{"Write", 20, {1, 2, 10, 10, 20, 20, 20}, false},
                      FailureCase{"Finish", 6, {1, 2, 10, 10, 20, 6, 6, 6}, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, WakeUpPollsUntilTheDeviceAnswersAndShowsNothingMeanwhile) {
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  // Seven unanswered polls mean the eighth poll is the first answered, hence eight requests of
  // command 1; the message pump runs during the silent ones.
  device.silentPolls = 7;  // two whole Requests and one attempt
  Attach(device);
  int messagesBeforeAnswer = 0;
  ui.onProcessMessages = [&] {
    if (device.silentPolls > 0) ++messagesBeforeAnswer;
  };
  link->LoadFirmwareByType(WriteImage(Pattern(256, 1)), true, 7372800.0, 663);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_EQ(device.Of(1).size(), 8u);
  EXPECT_GT(messagesBeforeAnswer, 0);
}

// Cancel is already set, yet three polls go out before the run ends, with neither an error nor a
// closing message.
TEST_F(LoaderTest, CancelDuringWakeUpEndsWithoutAMessage) {
  link->SetPortType(2);
  fake.serial.echo = true;
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  device.silentPolls = 1000;
  Attach(device);
  ui.progress.cancel = true;
  link->LoadFirmwareByType(WriteImage(Pattern(256, 1)), true, 7372800.0, 663);
  EXPECT_EQ(ui.progress.labels, std::vector<std::string>{kSwitchOnOnlyOne}) << "RS485: only one device";
  EXPECT_EQ(device.Commands(), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(ui.infos.empty());
  ExpectWindowGoneAndLinkRestored(115200);
}

TEST_F(LoaderTest, CancelIsSeenBeforeTheNextBlock) {
  DialectDevice device = DialectDevice::ByType(*link, fake.clock, 663, 256, 128);
  Attach(device);
  ui.onProcessMessages = [&] {
    // Cancel is raised once the first block is committed; the 1024-byte image would have four
    // blocks, but the run ends before the second block's packets.
    if (!device.commitAddresses.empty()) ui.progress.cancel = true;
  };
  link->LoadFirmwareByType(WriteImage(Pattern(1024, 1)), true, 7372800.0, 663);
  EXPECT_EQ(device.Commands(), (std::vector<uint8_t>{1, 2, 10, 10, 20}));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(ui.infos.empty());
  ExpectWindowGoneAndLinkRestored(115200);
}

// ---- LoadFirmwareKeepHeader (241)

TEST_F(LoaderTest, KeepHeaderSkipsTheSecondBlockAndCarriesTheDevicesHeader) {
  // A device keeping its own six-byte header.
  const Frame header{0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6};
  DialectDevice device = DialectDevice::KeepHeader(*link, fake.clock, header);
  Attach(device);
  link->SetBaudRate(19200);
  link->SetActive(true);
  fake.serial.events.clear();
  // 4608 bytes are three 1536-byte file blocks of twelve 128-byte packets each; the middle one is
  // skipped, so 24 packets go out.
  const Frame image = Pattern(4608, 9);
  link->LoadFirmwareKeepHeader(WriteImage(image));

  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_TRUE(device.faults.empty());
  EXPECT_EQ(device.commitAddresses, (std::vector<uint32_t>{0, 2048}));
  EXPECT_EQ(device.Of(10).size(), 24u);
  Frame first = Slice(image, 0, 1536);
  std::copy(header.begin(), header.end(), first.begin());
  EXPECT_EQ(device.program[0], first);
  EXPECT_EQ(device.program[2048], Slice(image, 3072, 1536));
  EXPECT_EQ(device.Commands().back(), 6);
  // 33 is one third after the first file block; the skipped middle block reports no gauge of its
  // own.
  EXPECT_EQ(ui.progress.gauges, (std::vector<int>{33, 100}));
  EXPECT_EQ(ui.progress.labels, (std::vector<std::string>{kSwitchOn, kDetectingChip, kLoadingProgram}));

  // The load runs at 115200 although the caller opened at 19200, and the write uses an 800 ms
  // time-out here where ByType used 1000.
  EXPECT_EQ(Rates(device), std::vector<uint32_t>{115200});
  EXPECT_EQ(Timeouts(device, 1), std::vector<uint16_t>{100});
  EXPECT_EQ(Timeouts(device, 10), std::vector<uint16_t>{500});
  EXPECT_EQ(Timeouts(device, 20), std::vector<uint16_t>{800});
  EXPECT_EQ(Timeouts(device, 6), std::vector<uint16_t>{100});
  EXPECT_EQ(Count("open COM1"), 0u) << "the caller owns the port";
  EXPECT_TRUE(fake.clock.Sleeps().empty());
  ExpectWindowGoneAndLinkRestored(19200);
}

TEST_F(LoaderTest, KeepHeaderIgnoresAFailedFinish) {
  DialectDevice device = DialectDevice::KeepHeader(*link, fake.clock, {1, 2, 3, 4, 5, 6});
  // The finish is sent three times unanswered, yet the run still reports success.
  device.silentCommands = {6};
  Attach(device);
  link->SetActive(true);
  link->LoadFirmwareKeepHeader(WriteImage(Pattern(1536, 1)));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_EQ(device.Of(6).size(), 3u);
}

TEST_F(LoaderTest, KeepHeaderWithAnImageShorterThanTheHeaderSendsOnlyTheFinish) {
  DialectDevice device = DialectDevice::KeepHeader(*link, fake.clock, {1, 2, 3, 4, 5, 6});
  Attach(device);
  link->SetActive(true);
  // Three bytes do not even cover the six-byte header, so nothing is sent between the identity
  // request and the finish.
  link->LoadFirmwareKeepHeader(WriteImage({0x10, 0x20, 0x30}));
  EXPECT_EQ(device.Commands(), (std::vector<uint8_t>{1, 6}));
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
}

TEST_F(LoaderTest, KeepHeaderPacketFailureIsShown) {
  DialectDevice device = DialectDevice::KeepHeader(*link, fake.clock, {1, 2, 3, 4, 5, 6});
  device.silentCommands = {10};
  Attach(device);
  link->SetActive(true);
  // A silent packet ends the run before any finish, and the rate goes back to 115200.
  link->LoadFirmwareKeepHeader(WriteImage(Pattern(1536, 1)));
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoLink});
  EXPECT_TRUE(ui.infos.empty());
  EXPECT_EQ(device.Of(6).size(), 0u);
  ExpectWindowGoneAndLinkRestored(115200);
}

TEST_F(LoaderTest, KeepHeaderWithoutOrWithMissingFile) {
  // An empty name returns with no window and no message at all.
  link->LoadFirmwareKeepHeader("");
  EXPECT_TRUE(ui.log.empty());
  const std::string path = folder / "gone.rom";
  link->LoadFirmwareKeepHeader(path);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Не могу найти файл " + path + "."});
  EXPECT_EQ(ui.progress.created, 0);
}

// ---- LoadFirmwareByVersion (252)

// Two 4096-byte blocks and the trailer: type, version, base address.
Frame VersionImage(uint8_t type, uint16_t version, uint32_t base, std::size_t blocks = 2) {
  // Trailer layout, little-endian: version 0x4100 gives bytes 00 41, and base 0x00004000 gives 00
  // 40 00 00. Two blocks give 8192 + 7 bytes.
  Frame image = Pattern(blocks * 4096, 5);
  const Frame trailer{type,
                      static_cast<uint8_t>(version),
                      static_cast<uint8_t>(version >> 8),
                      static_cast<uint8_t>(base),
                      static_cast<uint8_t>(base >> 8),
                      static_cast<uint8_t>(base >> 16),
                      static_cast<uint8_t>(base >> 24)};
  image.insert(image.end(), trailer.begin(), trailer.end());
  return image;
}

TEST_F(LoaderTest, ByVersionLoadsAfterTheWakeUpThenPausesAndReopens) {
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 0x07, 0x4100);
  device.silentPolls = 4;  // one whole failed Request, then one more attempt
  Attach(device);
  link->SetBaudRate(19200);
  const Frame image = VersionImage(0x07, 0x4100, 0);
  link->LoadFirmwareByVersion(WriteImage(image));

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_TRUE(device.faults.empty());
  // Each block address is base + offset with 0x80000000 added, so base 0 gives 0x80000000 and
  // 0x80001000.
  EXPECT_EQ(device.commitAddresses, (std::vector<uint32_t>{0x80000000u, 0x80001000u}));
  EXPECT_EQ(device.program[0x80000000u], Slice(image, 0, 4096));
  EXPECT_EQ(device.program[0x80001000u], Slice(image, 4096, 4096));
  const auto packets = device.Of(10);
  // 256 packets over 8192 bytes are 128 per 4096-byte block, numbered 0..127 and restarting at 0
  // for the second block.
  ASSERT_EQ(packets.size(), 256u);
  EXPECT_EQ(packets[127].data[0], 127);
  EXPECT_EQ(packets[128].data[0], 0);
  EXPECT_EQ(Rates(device), std::vector<uint32_t>{115200});
  EXPECT_EQ(Timeouts(device, 10), std::vector<uint16_t>{500});
  EXPECT_EQ(Timeouts(device, 20), std::vector<uint16_t>{800});
  EXPECT_EQ(Timeouts(device, 6), std::vector<uint16_t>{100});

  // Wake-up: a failed Request (two 50 ms pauses) reopens the port and waits
  // 3000 ms; the next Request is answered at its second attempt.
  EXPECT_EQ(fake.clock.SleepDurations(), (std::vector<uint32_t>{50, 50, 3000, 50, 5000}));
  EXPECT_EQ(Count("open COM1"), 3u) << "at the start, after the failed wake-up, after the pause";
  // The reopen must come exactly 5000 ms after the last sleep began, so the port is closed through
  // the whole pause.
  const uint32_t pauseStart = fake.clock.Sleeps().back().atMs;
  const auto& last = fake.serial.events;
  const auto reopen = std::find_if(last.rbegin(), last.rend(), [](const auto& e) { return e.what == "open COM1"; });
  EXPECT_EQ(reopen->atMs, pauseStart + 5000);
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(fake.serial.LineOf(1).BaudRate, 19200u) << "reopened at the restored rate";

  // The empty label sits between the wake-up text and the firmware-detection text; the gauge
  // starts at 0 and the cancel button stays hidden.
  EXPECT_EQ(ui.progress.labels,
            (std::vector<std::string>{kSwitchOnOnlyOne, "", kDetectingFirmware, kLoadingProgram}));
  EXPECT_EQ(ui.progress.gauges, (std::vector<int>{0, 50, 100}));
  EXPECT_FALSE(ui.progress.cancelVisible);
  ExpectWindowGoneAndLinkRestored(19200);
  // The window is gone before the pause.
  const auto destroyed = std::find(ui.log.begin(), ui.log.end(), "progress:destroy");
  const auto done = std::find(ui.log.begin(), ui.log.end(), "info:" + kLoadDone);
  EXPECT_LT(done, destroyed);
}

struct BaseCase {
  const char* name;
  uint32_t base;
  uint32_t first;
  uint32_t second;
};
void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class BaseAddressTest : public LoaderTest, public ::testing::WithParamInterface<BaseCase> {};

// Addition is modulo 2^32: 0x80000000 + 0x80000000 wraps to 0, and 0x7FFFF000 + 0x80000000 =
// 0xFFFFF000, whose next block wraps to 0.
TEST_P(BaseAddressTest, BlockAddressIsBasePlusOffsetPlusTopBit) {
  const BaseCase& c = GetParam();
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  Attach(device);
  link->LoadFirmwareByVersion(WriteImage(VersionImage(1, 2, c.base)));
  EXPECT_EQ(device.commitAddresses, (std::vector<uint32_t>{c.first, c.second}));
}

INSTANTIATE_TEST_SUITE_P(Bases, BaseAddressTest,
                         ::testing::Values(BaseCase{"Zero", 0, 0x80000000u, 0x80001000u},
                                           BaseCase{"TopBitSet", 0x80000000u, 0, 0x1000},
                                           BaseCase{"WrapsAround", 0x7FFFF000u, 0xFFFFF000u, 0},
                                           BaseCase{"Ordinary", 0x00004000u, 0x80004000u, 0x80005000u}),
                         [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  uint8_t deviceType;
  uint16_t deviceVersion;
  Frame file;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionRefusalTest : public LoaderTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRefusalTest, WrongVersionIsRefusedAndThePortStillReopens) {
  const VersionCase& c = GetParam();
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, c.deviceType, c.deviceVersion);
  Attach(device);
  link->LoadFirmwareByVersion(WriteImage(c.file));
  EXPECT_EQ(ui.errors, std::vector<std::string>{kWrongFirmware});
  // The refusal comes after the identity request alone, yet the 5000 ms pause and the reopen still
  // follow.
  EXPECT_EQ(device.Commands(), std::vector<uint8_t>{1});
  EXPECT_EQ(ui.progress.label, kDetectingFirmware);
  EXPECT_EQ(fake.clock.SleepDurations(), std::vector<uint32_t>{5000});
  EXPECT_TRUE(link->IsOpen());
  ExpectWindowGoneAndLinkRestored(115200);
}

// A five-byte file is shorter than the seven-byte trailer and is refused even against a device
// reporting type 0 and version 0.
INSTANTIATE_TEST_SUITE_P(Cases, VersionRefusalTest,
                         ::testing::Values(VersionCase{"OtherType", 0x08, 0x4100, VersionImage(0x07, 0x4100, 0)},
                                           VersionCase{"OtherVersion", 0x07, 0x4101, VersionImage(0x07, 0x4100, 0)},
                                           VersionCase{"NoTrailer", 0x00, 0x0000, Frame{0, 0, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  uint8_t s1;
  uint8_t s2;
  std::string failure;  // "" : passes
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CommitStatusTest : public LoaderTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CommitStatusTest, FailingStatusIsRetriedTwiceThenShown) {
  const StatusCase& c = GetParam();
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  device.commitStatus = [&c](int) { return std::make_pair(c.s1, c.s2); };
  Attach(device);
  link->LoadFirmwareByVersion(WriteImage(VersionImage(1, 2, 0)));
  if (c.failure.empty()) {
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
    EXPECT_EQ(device.Of(20).size(), 2u);
    EXPECT_EQ(fake.clock.SleepDurations(), std::vector<uint32_t>{5000});
  } else {
    EXPECT_EQ(ui.errors, std::vector<std::string>{c.failure});
    EXPECT_TRUE(ui.infos.empty());
    EXPECT_EQ(device.Of(20).size(), 3u) << "three attempts at the first block";
    EXPECT_EQ(device.Of(6).size(), 0u);
    // The three attempts are separated by two 50 ms sleeps, and the 5000 ms pause still follows
    // the failure.
    EXPECT_EQ(fake.clock.SleepDurations(), (std::vector<uint32_t>{50, 50, 5000}));
  }
}

// Bits of the first status byte are tested from bit 0 up and win over the second byte: 3 reports
// bit 0, 0xFC has neither low bit and passes. Second-byte values 1 to 4 each have a message, while
// 5 passes.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CommitStatusTest,
    ::testing::Values(StatusCase{"LowPowerOne", 1, 0, "Низкое питание устройства(1)."},
                      StatusCase{"EraseFailed", 2, 0, "Ошибка стирания памяти программ."},
                      StatusCase{"BitZeroFirst", 3, 0, "Низкое питание устройства(1)."},
                      StatusCase{"FirstByteBeforeSecond", 2, 3, "Ошибка стирания памяти программ."},
                      StatusCase{"AddressingOne", 0, 1, "Ошибка адресации (1)."},
                      StatusCase{"AddressingTwo", 0, 2, "Ошибка адресации (2)."},
                      StatusCase{"WriteFailed", 0, 3, "Сбой при записи."},
                      StatusCase{"LowPowerTwo", 0, 4, "Низкое питание устройства(2)."},
                      StatusCase{"SecondByteFivePasses", 0, 5, ""},
                      StatusCase{"OtherFirstBitsPass", 0xFC, 0, ""}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, ByVersionCommitSucceedingAtTheThirdAttemptGoesOn) {
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  // The status fails for attempts 1 and 2 only: block one takes three writes and block two one,
  // four in all.
  device.commitStatus = [](int n) { return n <= 2 ? std::make_pair<uint8_t, uint8_t>(0, 3) : std::make_pair<uint8_t, uint8_t>(0, 0); };
  Attach(device);
  const Frame image = VersionImage(1, 2, 0);
  link->LoadFirmwareByVersion(WriteImage(image));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
  EXPECT_EQ(device.Of(20).size(), 4u);
  EXPECT_EQ(device.Of(10).size(), 256u) << "a retried write does not resend the packets";
  EXPECT_EQ(device.program[0x80000000u], Slice(image, 0, 4096));
}

TEST_F(LoaderTest, ByVersionLinkFailureOfTheWriteIsRetriedLikeAStatus) {
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  device.silentCommands = {20};
  Attach(device);
  link->LoadFirmwareByVersion(WriteImage(VersionImage(1, 2, 0)));
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoLink});
  // Three status attempts, each a Request of three unanswered sends, give 9.
  EXPECT_EQ(device.Of(20).size(), 9u) << "three attempts of three exchanges each";
}

TEST_F(LoaderTest, ByVersionCancelDuringWakeUpStillPausesAndReopens) {
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  device.silentPolls = 1000;
  Attach(device);
  ui.progress.cancel = true;
  link->LoadFirmwareByVersion(WriteImage(VersionImage(1, 2, 0)));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(ui.infos.empty());
  EXPECT_EQ(device.Commands(), (std::vector<uint8_t>{1, 1, 1}));
  // Cancel after one failed Request skips the 3000 ms wait and the second wake-up, but not the
  // 5000 ms pause and the reopen; hence two opens.
  EXPECT_EQ(fake.clock.SleepDurations(), (std::vector<uint32_t>{50, 50, 5000}));
  EXPECT_EQ(Count("open COM1"), 2u);
  EXPECT_TRUE(link->IsOpen());
  ExpectWindowGoneAndLinkRestored(115200);
}

TEST_F(LoaderTest, ByVersionIgnoresAFailedFinish) {
  DialectDevice device = DialectDevice::ByVersion(*link, fake.clock, 1, 2);
  device.silentCommands = {6};
  Attach(device);
  // A one-block image; the unanswered finish is not reported.
  link->LoadFirmwareByVersion(WriteImage(VersionImage(1, 2, 0, 1)));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.infos, std::vector<std::string>{kLoadDone});
}

TEST_F(LoaderTest, ByVersionWithMissingFileTouchesNothing) {
  const std::string path = folder / "none.rom";
  link->LoadFirmwareByVersion(path);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Не могу найти файл " + path + "."});
  EXPECT_EQ(ui.progress.created, 0);
  EXPECT_TRUE(fake.clock.Sleeps().empty());
  // A missing file is noticed before the port is opened or any pause is taken.
  EXPECT_FALSE(link->IsOpen());
}

}  // namespace
}  // namespace linktest
