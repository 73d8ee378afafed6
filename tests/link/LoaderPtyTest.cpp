// The library loaders over a real pseudo-terminal against the simulator's
// dialects, with the real serial layer and the real clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "platform/Clock.h"
#include "platform/linux/Serial.h"
#include "sim/Simulator.h"
#include "tests/support/CountingPriority.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempFolder.h"
#include "util/AccessGate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives deterministic filler where byte i is seed + 31·i, plus one for each full 512 bytes, kept
// to 8 bits. For seed 3 this starts 3, 34, 65, so a block written at the wrong place shows as a
// mismatch.
Bytes Pattern(std::size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
  return bytes;
}

// The caller keeps from + size within bytes; no range is checked here.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

using fwtest::CountingPriority;

class LoaderPtyTest : public ::testing::Test {
 protected:
  // Starts the simulator and builds a link whose COM1 is its pseudo-terminal.
  // The machine's own serial devices are kept out of the map.
  void Start(sim::Options options) {
    // PortPath() is read only after Start(), and config.overrides[1] maps COM1 to that
    // pseudo-terminal.
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    sim_->Start();
    platform::PortMapConfig config;
    config.overrides[1] = sim_->PortPath();
    // devRoot and sysRoot point at folders that do not exist under the temp folder, so the port
    // map can find no device other than the override.
    config.devRoot = folder_ / "no-dev";
    config.sysRoot = folder_ / "no-sys";
    serial_ = platform::MakeLinuxSerialApi(config);
    link = std::make_unique<fw::Protocol>(nullptr, nullptr,
                                        fw::LinkPlatform{serial_.get(), &platform::SystemClock(), &priority});
    // An ASSERT failure here only leaves Start; the test body then goes on with whatever state was
    // built.
    ASSERT_EQ(link->PortNumber, 1);
    ASSERT_TRUE(ui.errors.empty());
  }
  std::string WriteImage(const Bytes& image) {
    const std::string path = folder_ / "image.rom";
    fwtest::WriteBytes(path, std::string(image.begin(), image.end()));
    return path;
  }
  // Teardown order: the link goes first while its serial API still exists, then the serial layer,
  // and the simulator whose pseudo-terminal they used is stopped last.
  ~LoaderPtyTest() override {
    link.reset();
    serial_.reset();
    if (sim_) sim_->Stop();
  }

  fwtest::ScriptedUi ui;
  CountingPriority priority;
  fwtest::TempFolder folder_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<platform::SerialApi> serial_;
  std::unique_ptr<fw::Protocol> link;
};

TEST_F(LoaderPtyTest, KeepHeaderWritesTheImageIntoTheSimulator) {
  sim::Options options;
  options.address = 241;
  options.headerBytes = {{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}};
  Start(options);
  link->SetBaudRate(19200);
  link->SetActive(true);
  ASSERT_TRUE(link->IsOpen());
  // A 4608-byte image is three 1536-byte file blocks.
  const Bytes image = Pattern(4608, 3);
  link->LoadFirmwareKeepHeader(WriteImage(image));

  // The streamed message is evaluated only when the check fails, that is when errors is non-empty,
  // so front() then has an element.
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Загрузка окончена."});
  const auto program = sim_->ProgramMemory();
  ASSERT_EQ(program.size(), 2u);
  // The expected first block is the image's first 1536 bytes with bytes 0..5 replaced by the
  // simulator's header B1..B6. The second stored block, at 2048, is file offset 3072, so the
  // middle third is never written.
  Bytes first = Slice(image, 0, 1536);
  for (int i = 0; i < 6; ++i) first[i] = static_cast<uint8_t>(0xB1 + i);
  EXPECT_EQ(program.at(0), first);
  EXPECT_EQ(program.at(2048), Slice(image, 3072, 1536));
  // The caller's 19200 rate and the 1000 ms reply time-out are back after the load.
  EXPECT_EQ(link->BaudRate, 19200u);
  EXPECT_EQ(link->ReplyTimeout, 1000);
}

TEST_F(LoaderPtyTest, KeepHeaderOverAnEchoingRs485Line) {
  sim::Options options;
  options.address = 241;
  options.echo = true;
  Start(options);
  // Port type 2 with an echoing simulator makes every request come back before its reply; the
  // first label is then the only-one-device text.
  link->SetPortType(2);
  link->SetActive(true);
  const Bytes image = Pattern(1536, 8);
  link->LoadFirmwareKeepHeader(WriteImage(image));

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Загрузка окончена."});
  EXPECT_EQ(ui.progress.labels.front(), "Включите ТОЛЬКО нужное устройство...");
  const auto program = sim_->ProgramMemory();
  ASSERT_EQ(program.size(), 1u);
  // Bytes 0..5 of block 0 are the device's header, so only 6..1535 are compared against the image.
  EXPECT_EQ(Slice(program.at(0), 6, 1530), Slice(image, 6, 1530));
  // Identity, 12 packets, the write and the finish (more if the loaded
  // machine made one of them retry): one boost each, every one undone.
  EXPECT_GE(priority.boosts, 15);
  // Each priority boost must be paired with a restore, however many retries the loaded machine
  // caused.
  EXPECT_EQ(priority.restores, priority.boosts);
}

TEST_F(LoaderPtyTest, ByTypeErasesAndLoadsAtTheClocksRate) {
  sim::Options options;
  options.address = 240;
  options.chipType = 2195;
  options.powerCyclePolls = 2;
  Start(options);
  // 64·5 + 10 = 330 bytes: the five whole 64-byte blocks are written and the trailing 10 bytes are
  // not, hence five entries in program memory.
  const Bytes image = Pattern(64 * 5 + 10, 5);
  link->LoadFirmwareByType(WriteImage(image), true, 14745600.0, 2195);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Загрузка окончена."});
  EXPECT_TRUE(sim_->Erased());
  const auto program = sim_->ProgramMemory();
  ASSERT_EQ(program.size(), 5u);
  for (uint32_t b = 0; b < 5; ++b) EXPECT_EQ(program.at(b * 64), Slice(image, b * 64, 64)) << "block " << b;
  EXPECT_TRUE(link->IsOpen());
  // The port stays open and is back at the rate it had before the load, with the erase confirmed
  // on the simulator side.
  EXPECT_EQ(link->BaudRate, 115200u);
}

// 8 MHz gives 5208 bit/s, a rate with no termios constant: the serial layer
// sets it exactly and reads back the same, so the loader goes on.
TEST_F(LoaderPtyTest, ByTypeAtAnEightMegahertzClockTakesItsOddRate) {
  sim::Options options;
  options.address = 240;
  options.chipType = 2195;
  Start(options);
  uint32_t rateDuringLoad = 0;
  // The rate is sampled at the first message pump once the progress window exists, which is during
  // the load and before the old rate is restored.
  ui.onProcessMessages = [&] {
    if (rateDuringLoad == 0 && ui.progress.created == 1) rateDuringLoad = link->BaudRate;
  };
  const Bytes image = Pattern(64 * 2, 3);
  link->LoadFirmwareByType(WriteImage(image), true, 8000000.0, 2195);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Загрузка окончена."});
  // Every clock in the loader tests maps to clock / 1536 bit/s (7372800 Hz → 4800), so 8000000 /
  // 1536 = 5208.3 truncates to 5208.
  EXPECT_EQ(rateDuringLoad, 5208u);
  EXPECT_EQ(sim_->ProgramMemory().size(), 2u);
  EXPECT_EQ(link->BaudRate, 115200u) << "the previous rate comes back";
}

TEST_F(LoaderPtyTest, ByTypeRefusesTheWrongChipOfTheSimulator) {
  sim::Options options;
  options.address = 240;
  options.chipType = 664;
  Start(options);
  // The simulator reports chip 664 while 663 is expected with checking on, so the run stops before
  // any erase and no memory is written.
  link->LoadFirmwareByType(WriteImage(Pattern(512, 1)), true, 7372800.0, 663);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"В устройстве неверный микроконтроллер."});
  EXPECT_FALSE(sim_->Erased());
  EXPECT_TRUE(sim_->ProgramMemory().empty());
}

}  // namespace
