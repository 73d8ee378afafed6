// fwservice-cli, the built executable, against the boot-loader simulator on a
// pseudo-terminal: every subcommand, its files, its exit status, Ctrl+C and
// --timeout during the wait, and the port map of the program's store.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/cli/BrokenSettings.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/FrameHex.h"
#include "tests/support/ScopedVariable.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = FWS_CLI_EXE;
const std::string kDemoRom = FWS_DEMO_ROM;
constexpr char kPrompt[] = "Переподключите питание МК";
constexpr char kVerified[] = "Проверка: записанные настройки совпадают.\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountCommand(const std::vector<sim::Frame>& requests, uint8_t command) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const sim::Frame& f) { return f.size() > 4 && f[4] == command; }));
}

// "2024_12_04_09_05.nstr": year, month, day, hour, minute.
bool IsDatedName(const std::string& name) {
  const std::string shape = "dddd_dd_dd_dd_dd.nstr";
  if (name.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? (name[i] >= '0' && name[i] <= '9') : name[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  return names;
}

class CliEndToEnd : public ::testing::Test {
 protected:
  // An RS485 line (echo) to a device that answers at once, unless changed.
  static sim::Options DeviceOptions() {
    sim::Options options;
    options.echo = true;
    return options;
  }

  sim::Simulator& StartDevice(const sim::Options& options,
                              const std::array<uint8_t, 4096>& memory = DemoMemory()) {
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    sim::Simulator& device = *devices_.back();
    device.SetSettingsMemory(memory);
    device.Start();
    return device;
  }

  // The tool on the device's port, in the test's folder; the --timeout keeps
  // a silent device from holding the run.
  CliResult Run(sim::Simulator& device, std::vector<std::string> args) {
    args.insert(args.end(), {"--port", device.PortPath(), "--timeout", "10"});
    return RunCli(kCli, args, folder.Path());
  }

  TempFolder folder;

 private:
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

TEST_F(CliEndToEnd, BackupWithoutOutWritesTheDatedFileIntoTheWorkingFolder) {
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 2;  // the operator's power cycle
  sim::Simulator& device = StartDevice(options);

  const CliResult result = Run(device, {"backup"});

  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> files = FilesIn(folder.Path(), ".nstr");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsDatedName(files[0])) << files[0];
  EXPECT_TRUE(Contains(result.out, kPrompt));
  EXPECT_TRUE(Contains(result.out, "Чтение настроек...\n"));
  EXPECT_TRUE(Contains(result.out, "Настройки сохранены в файл " + files[0] + "\n"));

  const Bytes file = ReadFileBytes(folder / files[0]);
  ASSERT_EQ(file.size(), 4066u);
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(file, content));
  EXPECT_EQ(content.version, kDemoVersion);
  EXPECT_EQ(content.image, ImageOf(DemoMemory()));
  EXPECT_EQ(CountCommand(device.Requests(), 5), 127);
}

// --log default appends to the user's journal, made with its folder on first
// use; without --log nothing is appended; `journal` prints it back.
TEST_F(CliEndToEnd, LogDefaultAppendsToTheUsersJournalAndJournalPrintsIt) {
  fwtest::ScopedVariable data("XDG_DATA_HOME", (folder / "data").c_str());
  const std::string journal = folder / "data/fwservice/journal.jsonl";
  sim::Simulator& device = StartDevice(DeviceOptions());

  const CliResult logged = Run(device, {"backup", "--out", "a.nstr", "--log", "default"});
  ASSERT_EQ(logged.status, 0) << logged.err;
  const CliResult unlogged = Run(device, {"backup", "--out", "b.nstr"});
  ASSERT_EQ(unlogged.status, 0) << unlogged.err;
  const Bytes lines = ReadFileBytes(journal);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "one record, of the run with --log default";

  const CliResult csv = RunCli(kCli, {"journal", "--csv"}, folder.Path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("line,start,end,command,", 0), 0u) << csv.out;
  EXPECT_TRUE(Contains(csv.out, ",backup,")) << csv.out;
  EXPECT_TRUE(Contains(csv.out, "a.nstr")) << csv.out;
  EXPECT_EQ(csv.out.substr(csv.out.size() - 2), "\r\n");
  const CliResult table = RunCli(kCli, {"journal", journal}, folder.Path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(Contains(table.out, "Время")) << table.out;
  EXPECT_TRUE(Contains(table.out, "backup")) << table.out;
}

TEST_F(CliEndToEnd, BackupOutNamesTheFileRelativeToTheWorkingFolder) {
  sim::Simulator& device = StartDevice(DeviceOptions());
  fs::create_directory(folder / "saved");

  const CliResult result = Run(device, {"backup", "--out", "saved/unit 7.nstr"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(folder / "saved/unit 7.nstr").size(), 4066u);
  EXPECT_TRUE(Contains(result.out, "Настройки сохранены в файл unit 7.nstr\n"));
  EXPECT_TRUE(FilesIn(folder.Path(), ".nstr").empty());
}

TEST_F(CliEndToEnd, BackupIntoAMissingFolderIsAFileErrorBeforeAnyExchange) {
  sim::Simulator& device = StartDevice(DeviceOptions());

  const CliResult result = Run(device, {"backup", "--out", "absent/x.nstr"});

  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_TRUE(device.Requests().empty());
}

TEST_F(CliEndToEnd, FailedBlockReadIsADeviceErrorAndWritesNoFile) {
  sim::Options options = DeviceOptions();
  options.faults.push_back(sim::ParseFault("noreply:cmd=5:at=40:count=0"));
  sim::Simulator& device = StartDevice(options);

  const CliResult result = Run(device, {"backup"});

  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_TRUE(Contains(result.err, "Ошибка: "));
  EXPECT_TRUE(FilesIn(folder.Path(), ".nstr").empty());
}

// A support engineer's trace of one step: every request the device heard,
// its echo, the failed read and its retry, and the step's end, in order.
TEST_F(CliEndToEnd, TraceOfABackupShowsEveryFrameAndTheStepsEnd) {
  sim::Options options = DeviceOptions();
  options.faults.push_back(sim::ParseFault("noreply:cmd=5:at=7"));
  sim::Simulator& device = StartDevice(options);

  const CliResult result = Run(device, {"backup", "--trace", "trace.txt"});

  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> requests;
  std::vector<std::string> echoes;
  std::vector<std::string> notes;
  std::size_t timeouts = 0;
  std::size_t retries = 0;
  std::string lastKind;
  const Bytes traced = ReadFileBytes(folder / "trace.txt");
  std::istringstream text(std::string(traced.begin(), traced.end()));
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string ms;
    std::string unit;
    std::string station;
    std::string kind;
    fields >> ms >> unit >> station >> kind;
    ASSERT_EQ(unit, "ms") << line;
    ASSERT_EQ(station, device.PortPath()) << line;
    std::string rest;
    std::getline(fields >> std::ws, rest);
    rest = rest.substr(0, rest.find(" (first byte at "));
    if (kind == "request") requests.push_back(rest);
    if (kind == "echo") echoes.push_back(rest);
    if (kind == "--") notes.push_back(rest);
    timeouts += kind == "timeout";
    retries += kind == "retry";
    lastKind = kind;
  }
  std::vector<std::string> heard;
  for (const sim::Frame& frame : device.Requests()) heard.push_back(fwtest::FrameHex(frame));
  EXPECT_EQ(requests, heard);
  EXPECT_EQ(echoes, heard);
  EXPECT_EQ(timeouts, 1u);
  EXPECT_EQ(retries, 1u);
  EXPECT_EQ(notes, std::vector<std::string>{"backup: done"});
  EXPECT_EQ(lastKind, "--");
}

TEST_F(CliEndToEnd, FlashWritesEveryPageAtItsAddressAndMarksBlockZero) {
  sim::Simulator& device = StartDevice(DeviceOptions());

  const CliResult result = Run(device, {"flash", kDemoRom});

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out,
                       "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.\n"));
  // Not a terminal: plain progress lines, the last one whole.
  EXPECT_TRUE(Contains(result.out, "  100 %, 16384/16384 байт"));
  EXPECT_FALSE(Contains(result.out, "\r"));

  const Bytes rom = ReadFileBytes(kDemoRom);
  const auto memory = device.ProgramMemory();
  ASSERT_EQ(memory.size(), 16u);
  for (uint32_t p = 0; p < 16; ++p) {
    const auto page = memory.find(0x4000 + p * 1024);
    ASSERT_NE(page, memory.end()) << "page " << p;
    EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), rom.begin() + p * 1024)) << "page " << p;
  }
  const auto settings = device.SettingsMemory();
  EXPECT_EQ(Bytes(settings.begin() + 16, settings.begin() + 20), (Bytes{0x00, 0x55, 0xFF, 0xAA}));
}

TEST_F(CliEndToEnd, FlashRunsToItsEndWhenItsOutputReaderGoesAway) {
  sim::Simulator& device = StartDevice(DeviceOptions());

  CliProcess process(kCli, {"flash", kDemoRom, "--port", device.PortPath(), "--timeout", "10"}, folder.Path());
  process.CloseStdout();
  const CliResult result = process.Finish(30000);

  ASSERT_TRUE(result.exited) << "ended by a signal";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(device.ProgramMemory().size(), 16u);
}

TEST_F(CliEndToEnd, FlashForAnotherDeviceTypeIsRefusedBeforeAnyPage) {
  sim::Options options = DeviceOptions();
  options.typeByte = 0x02;
  sim::Simulator& device = StartDevice(options);

  const CliResult result = Run(device, {"flash", kDemoRom});

  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(Contains(result.err, "Ошибка: Тип МК не совпадает с версией ПО.\n"));
  EXPECT_EQ(CountCommand(device.Requests(), 10), 0);
}

TEST_F(CliEndToEnd, FlashOfAMissingFileIsAFileErrorBeforeAnyExchange) {
  sim::Simulator& device = StartDevice(DeviceOptions());

  const CliResult result = Run(device, {"flash", "absent.rom"});

  EXPECT_EQ(result.status, 6);
  EXPECT_TRUE(Contains(result.err, "Ошибка: "));
  EXPECT_FALSE(Contains(result.out, kPrompt));
  EXPECT_TRUE(device.Requests().empty());
}

// Backup of one device, restore into another of the same layout with other
// contents: every record arrives but its last 4 bytes, and --verify reads it
// back and says so; a restore without it claims no check.
TEST_F(CliEndToEnd, RestoreWithVerifyCarriesABackupIntoAnotherDevice) {
  sim::Simulator& source = StartDevice(DeviceOptions(), DemoMemory(1));
  ASSERT_EQ(Run(source, {"backup", "--out", "saved.nstr"}).status, 0);
  const CliResult unverified = Run(source, {"restore", "saved.nstr"});
  EXPECT_EQ(unverified.status, 0) << unverified.err;
  EXPECT_TRUE(Contains(unverified.out, "Настройки записаны в МК\n"));
  EXPECT_FALSE(Contains(unverified.out, "Проверка"));
  const auto before = DemoMemory(99);
  sim::Simulator& target = StartDevice(DeviceOptions(), before);

  const CliResult result = Run(target, {"restore", "saved.nstr", "--verify"});

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, std::string("Настройки записаны в МК\n") + kVerified)) << result.out;
  // Each record counted with its own bytes: 40+70+36+128+300+64 less 4 each.
  EXPECT_TRUE(Contains(result.out, "  100 %, 614/614 байт")) << result.out;
  const auto wanted = DemoMemory(1);
  const auto after = target.SettingsMemory();
  for (std::size_t k = 1; k <= DemoRecordLengths().size(); ++k) {
    const uint16_t address = WordAt(&wanted[32 + 4 * k]);
    const uint16_t length = WordAt(&wanted[32 + 4 * k + 2]);
    EXPECT_TRUE(std::equal(after.begin() + address, after.begin() + address + length - 4, wanted.begin() + address))
        << "record " << k;
    EXPECT_TRUE(std::equal(after.begin() + address + length - 4, after.begin() + address + length,
                           before.begin() + address + length - 4))
        << "last 4 bytes of record " << k;
  }
  // Three blocks of the table, then, record by record, each block that holds
  // a byte the record was sent, once.
  std::vector<int> expectedBlocks{1, 2, 3};
  for (std::size_t k = 1; k <= DemoRecordLengths().size(); ++k) {
    const int address = WordAt(&wanted[32 + 4 * k]);
    const int end = address + WordAt(&wanted[32 + 4 * k + 2]) - 4;
    for (int block = address / 32; block * 32 < end; ++block) expectedBlocks.push_back(block);
  }
  std::vector<int> blocks;
  for (const sim::Frame& f : target.Requests()) {
    if (f.size() == 8 && f[4] == 5) blocks.push_back(f[5] | (f[6] << 8));
  }
  EXPECT_EQ(blocks, expectedBlocks);
}

// Records that overlap in the device's table: the second write changes the
// first record, which the read-back must catch.
TEST_F(CliEndToEnd, RestoreVerifyReportsARecordThatDiffersAfterWriting) {
  std::array<uint8_t, 4096> memory;
  memory.fill(0xFF);
  Bytes table{2, 1, 0, 0};
  table.resize(12);
  PutWordAt(table, 4, 200);
  PutWordAt(table, 6, 40);
  PutWordAt(table, 8, 210);
  PutWordAt(table, 10, 40);
  std::copy(table.begin(), table.end(), memory.begin() + 32);
  sim::Simulator& device = StartDevice(DeviceOptions(), memory);

  Bytes image(4064);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  std::copy(table.begin(), table.end(), image.begin());
  PutWordAt(image, 8, 300);  // the file keeps record 2 elsewhere
  WriteFileBytes(folder / "overlap.nstr", fw::BuildSettingsFile(kDemoVersion, image));

  const CliResult result = Run(device, {"restore", "overlap.nstr", "--verify"});

  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_TRUE(Contains(result.err, "Ошибка: Проверка не пройдена: запись 1 в МК отличается от файла.\n"));
  EXPECT_FALSE(Contains(result.out, "Настройки записаны в МК"));
  EXPECT_FALSE(Contains(result.out, kVerified));
}

struct DeviceMismatch {
  std::string name;
  uint16_t deviceVersion;
  uint8_t deviceLayout;
  std::string refusal;
};
void PrintTo(const DeviceMismatch& m, std::ostream* os) { *os << m.name; }

class CliRestoreMismatch : public CliEndToEnd, public ::testing::WithParamInterface<DeviceMismatch> {};

TEST_P(CliRestoreMismatch, IsRefusedBeforeAnythingIsWritten) {
  const DeviceMismatch& m = GetParam();
  WriteFileBytes(folder / "demo.nstr", fw::BuildSettingsFile(kDemoVersion, ImageOf(DemoMemory())));
  sim::Options options = DeviceOptions();
  options.version = m.deviceVersion;
  sim::Simulator& device = StartDevice(options, sim::MakeSettingsMemory(m.deviceLayout, DemoRecordLengths(), 5));

  const CliResult result = Run(device, {"restore", "demo.nstr"});

  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(Contains(result.err, "Ошибка: " + m.refusal + "\n")) << result.err;
  const auto requests = device.Requests();
  EXPECT_EQ(CountCommand(requests, 12) + CountCommand(requests, 4) + CountCommand(requests, 7), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRestoreMismatch,
    ::testing::Values(DeviceMismatch{"OtherVersion", 0x5000, 1, "Версия настроек не совпадает с версией устройства!"},
                      DeviceMismatch{"OtherLayout", kDemoVersion, 2, "Версия настроек не совпадает с версией прошивки!"}),
    [](const auto& info) { return info.param.name; });

// What inspect refuses offline, restore refuses on the device with the same
// words, and nothing is written.
class CliBrokenSettings : public CliEndToEnd, public ::testing::WithParamInterface<BrokenSettings> {};

TEST_P(CliBrokenSettings, InspectAndRestoreRefuseItAlike) {
  const BrokenSettings& broken = GetParam();
  WriteFileBytes(folder / "broken.nstr", broken.file);
  sim::Simulator& device = StartDevice(DeviceOptions());

  const CliResult inspected = RunCli(kCli, {"inspect", "broken.nstr"}, folder.Path());
  const CliResult restored = Run(device, {"restore", "broken.nstr"});

  const std::string line = "Ошибка: " + broken.refusal + "\n";
  EXPECT_EQ(inspected.status, 3);
  EXPECT_TRUE(Contains(inspected.err, line)) << inspected.err;
  EXPECT_EQ(restored.status, 3);
  EXPECT_TRUE(Contains(restored.err, line)) << restored.err;
  const auto requests = device.Requests();
  EXPECT_EQ(CountCommand(requests, 12) + CountCommand(requests, 4) + CountCommand(requests, 7), 0);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliBrokenSettings, ::testing::ValuesIn(BrokenSettingsFiles()),
                         [](const auto& info) { return info.param.name; });

TEST_F(CliEndToEnd, InfoPrintsTheBootLoadersTypeAndVersion) {
  sim::Options options = DeviceOptions();
  options.typeByte = 0x07;
  options.version = 0x5000;
  options.powerCyclePolls = 1;
  sim::Simulator& device = StartDevice(options);

  const CliResult result = Run(device, {"info"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, kPrompt));
  EXPECT_TRUE(Contains(result.out, "Тип МК: 0x07\n"));
  EXPECT_TRUE(Contains(result.out, "Версия МК: 0x5000, программа её принимает\n"));
}

TEST_F(CliEndToEnd, CtrlCDuringTheWaitEndsCleanlyAndFreesThePort) {
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;  // silent until switched on
  sim::Simulator& device = StartDevice(options);

  CliProcess process(kCli, {"info", "--port", device.PortPath()}, folder.Path());
  ASSERT_TRUE(process.WaitForOutput(kPrompt, 10000));
  process.Signal(SIGINT);
  const CliResult result = process.Finish(10000);

  ASSERT_TRUE(result.exited) << "ended by a signal or hung";
  EXPECT_EQ(result.status, 5);
  EXPECT_TRUE(Contains(result.err, "Прервано.\n"));
  // The port is free again: the next run gets it and the device answers.
  device.PowerOn();
  EXPECT_EQ(Run(device, {"info"}).status, 0);
}

TEST_F(CliEndToEnd, CtrlCDuringADownloadStopsBeforeTheNextPage) {
  sim::Options options = DeviceOptions();
  options.baud = 19200;  // a real line's pace, so the download takes seconds
  sim::Simulator& device = StartDevice(options);

  CliProcess process(kCli, {"flash", kDemoRom, "--port", device.PortPath()}, folder.Path());
  ASSERT_TRUE(process.WaitForOutput("Загрузка прошивки...", 10000));
  process.Signal(SIGINT);
  const CliResult result = process.Finish(20000);

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 5);
  EXPECT_TRUE(Contains(result.err, "Прервано.\n"));
  EXPECT_FALSE(Contains(result.out, "Загрузка окончена."));
  EXPECT_LT(device.ProgramMemory().size(), 16u);
  EXPECT_EQ(CountCommand(device.Requests(), 6), 0);
}

// The settings steps run to their end after a Ctrl+C; a second one ends the
// tool at once, still with the interrupt's status, and leaves no file and a
// free port behind.
TEST_F(CliEndToEnd, SecondCtrlCEndsAtOnceWithTheInterruptsStatus) {
  sim::Options options = DeviceOptions();
  // 127 blocks take about half a minute on so slow a line: the second Ctrl+C
  // lands long before the backup could end even on a stalled machine, and
  // the tool, which ends at once, does not wait for it.
  options.baud = 2400;
  sim::Simulator& device = StartDevice(options);

  CliProcess process(kCli, {"backup", "--out", "unit.nstr", "--port", device.PortPath()}, folder.Path());
  ASSERT_TRUE(process.WaitForOutput("Чтение настроек...", 10000));
  process.Signal(SIGINT);
  ASSERT_TRUE(process.WaitForErrorOutput("Прерывание принято", 10000));
  process.Signal(SIGINT);
  const CliResult result = process.Finish(10000);

  ASSERT_TRUE(result.exited) << "ended by a signal or hung";
  EXPECT_EQ(result.status, 5);
  EXPECT_TRUE(Contains(result.err, "Прервано сразу, шаг не доведён до конца.\n")) << result.err;
  EXPECT_FALSE(Contains(result.out, "Настройки сохранены"));
  EXPECT_LT(CountCommand(device.Requests(), 5), 127);
  EXPECT_TRUE(fs::is_empty(folder.Path()));
  EXPECT_EQ(Run(device, {"info"}).status, 0);
}

TEST_F(CliEndToEnd, TimeoutEndsTheWaitWithItsOwnStatus) {
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;
  sim::Simulator& device = StartDevice(options);

  const CliResult result = RunCli(kCli, {"backup", "--port", device.PortPath(), "--timeout", "1"}, folder.Path());

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 7);
  EXPECT_TRUE(Contains(result.out, kPrompt));
  EXPECT_TRUE(Contains(result.err, "Загрузчик не ответил за 1 с.\n"));
  EXPECT_TRUE(FilesIn(folder.Path(), ".nstr").empty());
}

// The trace ends a wait given up at --timeout with the exit status's word,
// not the cancel the core sees.
TEST_F(CliEndToEnd, AWaitGivenUpAtTheTimeoutIsATimeoutInTheTrace) {
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;
  sim::Simulator& device = StartDevice(options);

  const CliResult result =
      RunCli(kCli, {"info", "--port", device.PortPath(), "--timeout", "1", "--trace", "trace.txt"}, folder.Path());

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 7);
  const Bytes traced = ReadFileBytes(folder / "trace.txt");
  const std::string text(traced.begin(), traced.end());
  EXPECT_TRUE(Contains(text, " info: timeout\n")) << text;
  EXPECT_FALSE(Contains(text, "cancelled")) << text;
}

// The device powered through its own USB port goes away at the power switch
// and comes back under another name; the port is named by a link that follows
// it, as udev's by-id link does. A glitch half way through a backup fails that
// run; the next run makes the whole file.
TEST_F(CliEndToEnd, DeviceBackUnderANewNameIsFoundAndARunAfterAGlitchIsWhole) {
  sim::Options options = DeviceOptions();
  options.replugPauseMs = 700;
  options.linkPath = folder / "usb-Holtek_USB_Serial-if00";
  options.faults.push_back(sim::ParseFault("hangup:cmd=5:at=60:pause=300"));
  sim::Simulator& device = StartDevice(options);
  const std::vector<std::string> args{"backup", "--out", "unit.nstr", "--port", options.linkPath, "--timeout", "10"};

  const CliResult glitch = RunCli(kCli, args, folder.Path());
  // The operator plugs the cable back in before trying again.
  for (int i = 0; i < 500 && !fs::exists(options.linkPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const CliResult repeat = RunCli(kCli, args, folder.Path());

  // The poll that unplugged the device, the one that found it again, and
  // the repeat's.
  EXPECT_GE(CountCommand(device.Requests(), 1), 3);
  EXPECT_EQ(glitch.status, 4) << glitch.err;
  EXPECT_TRUE(Contains(glitch.err, "Ошибка: RS232.")) << glitch.err;
  EXPECT_EQ(repeat.status, 0) << repeat.err;
  EXPECT_FALSE(Contains(repeat.err, "Ошибка")) << repeat.err;
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(ReadFileBytes(folder / "unit.nstr"), content));
  EXPECT_EQ(content.image, ImageOf(DemoMemory()));
}

// A copy of the tool beside the program's store: COM numbers come from its
// port map, the stored port is the default, and the tool writes nothing there.
TEST_F(CliEndToEnd, PortNumbersComeFromTheProgramsStore) {
  sim::Simulator& device = StartDevice(DeviceOptions());
  fs::create_directory(folder / "bin");
  const std::string exe = folder / "bin/fwservice-cli";
  fs::copy_file(kCli, exe);
  const std::string ini = folder / "bin/fwservice.ini";
  const std::string store = "[RS232]\r\nPort=1\r\n[Ports]\r\nCOM1=" + device.PortPath() + "\r\n";
  WriteText(ini, store);

  const CliResult stored = RunCli(exe, {"info", "--timeout", "10"}, folder.Path());
  const CliResult named = RunCli(exe, {"info", "--port", "1", "--timeout", "10"}, folder.Path());
  const CliResult absent = RunCli(exe, {"info", "--port", "COM31", "--timeout", "10"}, folder.Path());

  const CliResult byPath = RunCli(exe, {"info", "--port", device.PortPath(), "--timeout", "10"}, folder.Path());

  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_TRUE(Contains(stored.out, "Порт COM1: " + device.PortPath() + ", тип 2\n"));
  // A path that the port map numbers is shown with its number.
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_TRUE(Contains(byPath.out, "Порт COM1: " + device.PortPath() + ", тип 2\n")) << byPath.out;
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(Contains(named.out, "Тип МК: 0x01\n"));
  EXPECT_EQ(absent.status, 4);
  EXPECT_TRUE(Contains(absent.err, "Порт COM31 не найден"));
  const Bytes after = ReadFileBytes(ini);
  EXPECT_EQ(std::string(after.begin(), after.end()), store);

  // Outside the port map the path is used under a spare number of the run's
  // own, which would only mislead: the path alone is shown.
  fs::remove(ini);
  const CliResult unmapped = RunCli(exe, {"info", "--port", device.PortPath(), "--timeout", "10"}, folder.Path());
  EXPECT_EQ(unmapped.status, 0) << unmapped.err;
  EXPECT_TRUE(Contains(unmapped.out, "Порт " + device.PortPath() + ", тип 2\n")) << unmapped.out;
  EXPECT_FALSE(Contains(unmapped.out, "COM")) << unmapped.out;
  EXPECT_FALSE(fs::exists(ini));
}

// With both streams in one pipe (`2>&1 | cat`) an error line comes after the
// lines printed before it, as on a terminal.
TEST_F(CliEndToEnd, ErrorLinesFollowTheOutputBeforeThemInOnePipe) {
  WriteFileBytes(folder / "short.rom", Bytes{1, 2});
  const Bytes image = ImageOf(DemoMemory());
  WriteFileBytes(folder / "short.nstr", fw::BuildSettingsFile(kDemoVersion, Bytes(image.begin(), image.begin() + 20)));
  WriteFileBytes(folder / "other.nstr", fw::BuildSettingsFile(0x5000, image));
  sim::Simulator& device = StartDevice(DeviceOptions());
  const std::vector<std::vector<std::string>> runs{
      {"inspect", "short.rom"},
      {"inspect", "short.nstr"},
      {"restore", "other.nstr", "--port", device.PortPath(), "--timeout", "10"},
  };
  for (const auto& args : runs) {
    const CliResult apart = RunCli(kCli, args, folder.Path());
    const CliResult merged = RunCli(kCli, args, folder.Path(), 30000, true);
    EXPECT_EQ(merged.status, apart.status) << args[1];
    EXPECT_FALSE(apart.out.empty()) << args[1];
    EXPECT_TRUE(Contains(apart.err, "Ошибка: ")) << args[1];
    EXPECT_EQ(merged.out, apart.out + apart.err) << args[1];
  }
}

TEST_F(CliEndToEnd, UsageErrorsAndHelp) {
  const CliResult help = RunCli(kCli, {"--help"}, folder.Path());
  const CliResult bad = RunCli(kCli, {"flash"}, folder.Path());

  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Коды завершения:"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Contains(bad.err, "fwservice-cli: flash: не указан файл\n"));
}

}  // namespace
}  // namespace clitest
