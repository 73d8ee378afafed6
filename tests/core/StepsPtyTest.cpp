// The three service steps end to end: ServiceCore with a scripted user
// interface against the boot-loader simulator on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/SettingsFile.h"
#include "tests/core/StepsRig.h"
#include "tests/support/GoldenSettings.h"
#include "util/DateText.h"
#include "util/ProgramFolder.h"

namespace stepstest {
namespace {

using fw::StepOutcome;

constexpr char kDownloadDone[] =
    "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.";
constexpr char kRestoreDone[] = "Настройки записаны в МК";
constexpr char kWaitText[] = "Переподключите питание МК";

Bytes Slice(const std::array<uint8_t, 4096>& memory, std::size_t from, std::size_t count) {
  return Bytes(memory.begin() + static_cast<std::ptrdiff_t>(from),
               memory.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes DataOf(const sim::Frame& frame) { return Bytes(frame.begin() + 5, frame.end() - 1); }

// "" when equal; else how many settings addresses differ and the first one.
std::string MemoryDifference(const std::array<uint8_t, 4096>& actual, const std::array<uint8_t, 4096>& expected) {
  std::size_t differing = 0;
  std::string first;
  for (std::size_t a = 0; a < actual.size(); ++a) {
    if (actual[a] == expected[a]) continue;
    if (differing++ == 0) {
      first = "address " + std::to_string(a) + " holds " + std::to_string(actual[a]) + ", expected " +
              std::to_string(expected[a]);
    }
  }
  return differing == 0 ? std::string() : std::to_string(differing) + " bytes differ; first: " + first;
}

// The phases a step's progress went through: (phase, total bytes, bytes done).
using fw::ProgressPhase;
using PhaseList = std::vector<std::tuple<ProgressPhase, uint64_t, uint64_t>>;
PhaseList Phases(const StepsRig& rig) {
  PhaseList phases;
  for (const auto& p : rig.ui.progress.phases) phases.emplace_back(p.phase, p.total, p.done);
  EXPECT_EQ(rig.ui.progress.advancedOutsidePhases, 0u);
  return phases;
}

// ---------------------------------------------------------------- download

struct DownloadCase {
  const char* name;
  int pages;
  int extra;  // bytes after the last whole page, trailer included
  uint32_t base;
  std::vector<int> gauges;
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadTest, WritesWholePagesAndMarksBlockZero) {
  const DownloadCase& c = GetParam();
  StepsRig rig;
  auto before = sim::MakeSettingsMemory(3, {20, 40});
  rig.Sim().SetSettingsMemory(before);
  const Bytes file = MakeFirmware(c.pages, c.extra, 0x01, 0x4100, c.base);
  rig.ui.openFileAnswers.push_back(rig.WriteFile("new.rom", file));

  EXPECT_EQ(rig.Core().Download(), StepOutcome::Done);
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kDownloadDone), "");
  ASSERT_EQ(rig.ui.openFileRequests.size(), 1u);
  EXPECT_EQ(rig.ui.openFileRequests[0].filter, "Файлы прошивок (*.rom)|*.rom");
  EXPECT_EQ(rig.ui.openFileRequests[0].initialDir, fw::ExecutableFolder());

  // Program memory: exactly the file's whole pages, page p at base + p * 1024.
  const auto program = rig.Sim().ProgramMemory();
  ASSERT_EQ(program.size(), static_cast<std::size_t>(c.pages));
  for (int p = 0; p < c.pages; ++p) {
    const uint32_t address = c.base + static_cast<uint32_t>(p) * 1024u;
    ASSERT_EQ(program.count(address), 1u) << "page " << p;
    EXPECT_EQ(program.at(address), Bytes(file.begin() + p * 1024, file.begin() + (p + 1) * 1024)) << "page " << p;
  }

  // Block 0: the marker at bytes 16..19, the rest as it was.
  const auto settings = rig.Sim().SettingsMemory();
  EXPECT_EQ(Slice(settings, 16, 4), (Bytes{0x00, 0x55, 0xFF, 0xAA}));
  EXPECT_EQ(Slice(settings, 0, 16), Slice(before, 0, 16));
  EXPECT_EQ(Slice(settings, 20, 4076), Slice(before, 20, 4076));

  // The requests after the identity polls: per page 32 chunks then a commit,
  // then 5, 4, 7 and 6.
  std::vector<int> expected;
  for (int p = 0; p < c.pages; ++p) {
    expected.insert(expected.end(), 32, 10);
    expected.push_back(20);
  }
  expected.insert(expected.end(), {5, 4, 7, 6});
  std::vector<int> commands = rig.Commands();
  commands.erase(commands.begin(), std::find_if(commands.begin(), commands.end(), [](int k) { return k != 1; }));
  EXPECT_EQ(commands, expected);
  const auto chunks = rig.RequestsOf(10);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].size(), 39u);
    EXPECT_EQ(chunks[i][5], i % 32) << "chunk index of request " << i;
  }
  const auto commits = rig.RequestsOf(20);
  for (std::size_t p = 0; p < commits.size(); ++p) {
    EXPECT_EQ(Long(DataOf(commits[p]), 0), c.base + static_cast<uint32_t>(p) * 1024u) << "page " << p;
  }
  EXPECT_EQ(DataOf(rig.RequestsOf(4).at(0)),
            (Bytes{0, 0, 20, 0, before[0], before[1], before[2], before[3], before[4], before[5], before[6],
                   before[7], before[8], before[9], before[10], before[11], before[12], before[13], before[14],
                   before[15], 0x00, 0x55, 0xFF, 0xAA}));
  EXPECT_EQ(DataOf(rig.RequestsOf(7).at(0)), (Bytes{0, 0, 20, 0}));

  std::vector<std::string> history{"create",
                                    "show",
                                    "cancel-visible:1",
                                    std::string("label:") + kWaitText,
                                    "gauge-visible:0",
                                    "label:",
                                    "label:Определение версии МК...",
                                    "label:Загрузка прошивки...",
                                    "gauge:0",
                                    "gauge-visible:1",
                                    "cancel-visible:0"};
  for (std::size_t i = 1; i < c.gauges.size(); ++i) history.push_back("gauge:" + std::to_string(c.gauges[i]));
  history.push_back("destroy");
  EXPECT_EQ(rig.ui.progress.history, history);
  const uint64_t bytes = static_cast<uint64_t>(c.pages) * 1024u;
  EXPECT_EQ(Phases(rig), (PhaseList{{ProgressPhase::WaitingForDevice, 0, 0},
                                    {ProgressPhase::Preparing, 0, 0},
                                    {ProgressPhase::WritingFirmware, bytes, bytes}}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DownloadTest,
    ::testing::Values(DownloadCase{"ThreePagesAndTail", 3, 300, 0x08003000u, {0, 33, 67, 100}},
                      DownloadCase{"ExactPagesTrailerInside_AddressWraps", 2, 0, 0xFFFFFC00u, {0, 50, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  uint16_t deviceVersion;
  uint8_t fileType;
  uint16_t fileVersion;
  const char* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DownloadRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DownloadRefusalTest, SendsNothingButTheIdentityPolls) {
  const RefusalCase& c = GetParam();
  sim::Options options = DeviceOptions();
  options.version = c.deviceVersion;
  StepsRig rig(options);
  rig.ui.openFileAnswers.push_back(rig.WriteFile("x.rom", MakeFirmware(2, 7, c.fileType, c.fileVersion, 0)));

  EXPECT_EQ(rig.Core().Download(), StepOutcome::Refused);
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, c.text), "");
  for (int code : rig.Commands()) EXPECT_EQ(code, 1);
  EXPECT_TRUE(rig.Sim().ProgramMemory().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DownloadRefusalTest,
    ::testing::Values(RefusalCase{"TypeDiffers", 0x4100, 0x02, 0x4100, "Тип МК не совпадает с версией ПО."},
                      RefusalCase{"VersionDiffers", 0x4100, 0x01, 0x4000, "Тип МК не совпадает с версией ПО."},
                      RefusalCase{"VersionNotForThisProgram", 0x4200, 0x01, 0x4200,
                                  "Программа не предназначена для данного устойства."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Steps, FirmwareFileShorterThanItsTrailerIsRefusedBeforeAnythingIsSent) {
  StepsRig rig;
  rig.ui.openFileAnswers.push_back(rig.WriteFile("short.rom", Bytes{0x01, 0x00, 0x41, 0x00, 0x00, 0x00}));

  EXPECT_EQ(rig.Core().Download(), StepOutcome::Refused);
  ASSERT_EQ(rig.ui.errors.size(), 1u);
  EXPECT_NE(rig.ui.errors[0].find("слишком короткий"), std::string::npos) << rig.ui.errors[0];
  EXPECT_TRUE(rig.Sim().Requests().empty());
  EXPECT_EQ(rig.ui.progress.created, 0);
  EXPECT_FALSE(rig.PortOpen());
}

// ------------------------------------------------------------------ backup

TEST(Steps, BackupWritesTheDatedFileOfVersionAndScrambledBlocks) {
  sim::Options options = DeviceOptions();
  options.version = 0x5000;
  StepsRig rig(options);
  const auto memory = sim::MakeSettingsMemory(7, {20, 40, 70, 36}, 3);
  rig.Sim().SetSettingsMemory(memory);

  const std::string before = fw::SettingsFileName(fw::DateTimeText(fw::LocalNow()));
  EXPECT_EQ(rig.Core().Backup(), StepOutcome::Done);
  const std::string after = fw::SettingsFileName(fw::DateTimeText(fw::LocalNow()));
  const std::vector<std::string> files = rig.Files();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0];
  EXPECT_TRUE(name == before || name == after) << name;
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, "Настройки сохранены в файл " + name), "");

  const std::string text = fwtest::ReadBytes(rig.Path(name));
  const Bytes file(text.begin(), text.end());
  ASSERT_EQ(file.size(), 4066u);
  EXPECT_EQ(file[0], 0x00);
  EXPECT_EQ(file[1], 0x50);
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(file, content));
  EXPECT_EQ(content.image, Slice(memory, 32, 4064));
  EXPECT_NE(Bytes(file.begin() + 2, file.end()), content.image);  // it is scrambled

  const auto reads = rig.RequestsOf(5);
  ASSERT_EQ(reads.size(), 127u);
  for (std::size_t b = 0; b < reads.size(); ++b) EXPECT_EQ(DataOf(reads[b]), (Bytes{uint8_t(b + 1), 0}));
  const std::vector<int>& g = rig.ui.progress.gauges;
  ASSERT_EQ(g.size(), 128u);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 1);
  EXPECT_EQ(g[64], 50);
  EXPECT_EQ(g[127], 100);
  std::vector<std::string> history{"create", "show", "cancel-visible:1", std::string("label:") + kWaitText,
                                    "gauge-visible:0", "label:Чтение настроек...", "gauge:0", "gauge-visible:1",
                                    "cancel-visible:0"};
  for (std::size_t b = 1; b < g.size(); ++b) history.push_back("gauge:" + std::to_string(g[b]));
  history.push_back("destroy");
  EXPECT_EQ(rig.ui.progress.history, history);
  EXPECT_EQ(Phases(rig), (PhaseList{{ProgressPhase::WaitingForDevice, 0, 0},
                                    {ProgressPhase::Preparing, 0, 0},
                                    {ProgressPhase::ReadingSettings, 4064, 4064}}));
}

// A backup of the device the golden file was made from writes that file again,
// byte for byte: the file format, the key and the block order all hold.
TEST(Steps, BackupOfTheGoldenDeviceWritesTheGoldenFile) {
  sim::Options options = DeviceOptions();
  options.version = fwtest::kGoldenVersion;
  StepsRig rig(options);
  rig.Sim().SetSettingsMemory(fwtest::GoldenDeviceMemory());
  fw::BackupOptions backup;
  backup.outPath = rig.Path("again.nstr");
  ASSERT_EQ(rig.Core().Backup(backup), StepOutcome::Done);
  EXPECT_TRUE(fwtest::ReadBytes(backup.outPath) == fwtest::ReadBytes(FWS_GOLDEN_NSTR))
      << "a backup of the golden device differs from the golden file";
}

TEST(Steps, BackupThatCannotWriteItsFileReportsAfterCleanup) {
  StepsRig rig;
  const std::string path = rig.Path("missing/settings.nstr");
  fw::BackupOptions options;
  options.outPath = path;
  EXPECT_EQ(rig.Core().Backup(options), StepOutcome::FileError);
  EXPECT_EQ(CheckEnding(rig, Ending::ReportAfterCleanup,
                        "Не могу создать файл " + path + ": нет такого файла или папки"),
            "");
  EXPECT_EQ(rig.Files(), std::vector<std::string>{});
}

// Two backups in one minute (the next device on the bench): the first file
// keeps the dated name, a later one gets a name of its own and is shown.
// The files of this minute and of the next are there before the step, so
// the test holds whichever minute the step runs in.
TEST(Steps, BackupInAMinuteThatHasAFileAlreadyTakesTheNextFreeName) {
  StepsRig rig;
  fw::DateTime now = fw::LocalNow();
  const std::string thisMinute = fw::SettingsFileName(fw::DateTimeText(now));
  const std::time_t later = std::time(nullptr) + 60;
  std::tm parts{};
  localtime_r(&later, &parts);
  const std::string nextMinute = fw::SettingsFileName(fw::DateTimeText(
      fw::DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min}));
  rig.WriteFile(thisMinute, Bytes{'f', 'i', 'r', 's', 't'});
  rig.WriteFile(nextMinute, Bytes{'n', 'e', 'x', 't'});

  EXPECT_EQ(rig.Core().Backup(), StepOutcome::Done);
  const std::string stem = [&] {
    for (const std::string& name : rig.Files()) {
      if (name.size() > 7 && name.compare(name.size() - 7, 7, "_2.nstr") == 0) return name;
    }
    return std::string();
  }();
  ASSERT_FALSE(stem.empty()) << "no second name was given";
  EXPECT_TRUE(stem == thisMinute.substr(0, thisMinute.size() - 5) + "_2.nstr" ||
              stem == nextMinute.substr(0, nextMinute.size() - 5) + "_2.nstr")
      << stem;
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, "Настройки сохранены в файл " + stem), "");
  EXPECT_EQ(fwtest::ReadBytes(rig.Path(stem)).size(), 4066u);
  EXPECT_EQ(fwtest::ReadBytes(rig.Path(thisMinute)), "first");
  EXPECT_EQ(fwtest::ReadBytes(rig.Path(nextMinute)), "next");
  EXPECT_EQ(rig.Files().size(), 3u);
}

// A name that stands for a FIFO, a device or a link to one is never
// replaced, and is refused before the operator switches the power, not after
// the whole memory has been read.
TEST(Steps, BackupToSomethingThatIsNotAFileIsRefusedBeforeTheWait) {
  StepsRig rig;
  const std::string fifo = rig.Path("fifo.nstr");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = rig.Path("link.nstr");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  for (const std::string& target : {fifo, link}) {
    rig.ResetUi();
    fw::BackupOptions options;
    options.outPath = target;
    EXPECT_EQ(rig.Core().Backup(options), StepOutcome::FileError) << target;
    EXPECT_EQ(rig.ui.log, std::vector<std::string>{"unhandled:Нельзя записать файл настроек " + target +
                                                   ": это не обычный файл, его программа не заменяет."});
    EXPECT_EQ(rig.ui.progress.created, 0);
  }
  EXPECT_TRUE(rig.Sim().Requests().empty());
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A lock file that cannot be read or replaced (a folder under its name)
// keeps the port out of use: every step says which file and ends before the
// operator is asked to switch the power, as for a port that is busy.
TEST(Steps, PortKeptByALockNobodyCanReadIsToldBeforeTheWait) {
  StepsRig rig;
  ASSERT_FALSE(rig.PortOpen());
  const std::string lock = rig.LockDir() + "/LCK..com1";
  ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
  const std::string text =
      "error:COM1: порт заблокирован: " + lock + " — этот файл блокировки нельзя прочесть или заменить.";
  const std::string rom = rig.WriteFile("p.rom", Bytes(1024 + 8, 0xFF));
  const std::string nstr = rig.WriteFile("s.nstr", Bytes(10, 0));
  EXPECT_EQ(rig.Core().Backup(), StepOutcome::NotStarted);
  EXPECT_EQ(rig.ui.log, std::vector<std::string>{text});
  rig.ResetUi();
  fw::DownloadOptions download;
  download.filePath = rom;
  EXPECT_EQ(rig.Core().Download(download), StepOutcome::NotStarted);
  EXPECT_EQ(rig.ui.log, std::vector<std::string>{text});
  rig.ResetUi();
  fw::RestoreOptions restore;
  restore.filePath = nstr;
  EXPECT_EQ(rig.Core().Restore(restore), StepOutcome::NotStarted);
  EXPECT_EQ(rig.ui.log, std::vector<std::string>{text});
  EXPECT_EQ(rig.ui.progress.created, 0);
  EXPECT_TRUE(rig.Sim().Requests().empty());
  EXPECT_TRUE(std::filesystem::is_directory(lock));
}

// Running out of memory is told in the operator's words and counts as a file
// error (a file too large for the machine), never as "std::bad_alloc".
TEST(Steps, OutOfMemoryIsAFileErrorInRussian) {
  StepsRig rig;
  rig.ui.onProcessMessages = [] { throw std::bad_alloc(); };
  EXPECT_EQ(rig.Core().Backup(), StepOutcome::FileError);
  EXPECT_EQ(CheckEnding(rig, Ending::ReportAfterCleanup, "Недостаточно памяти: шаг прерван."), "");
}

// ----------------------------------------------------------------- restore

// Backs the device up, then puts `after` into its settings memory; returns
// the backup's path.
std::string BackUp(StepsRig& rig, const std::array<uint8_t, 4096>& memory) {
  rig.Sim().SetSettingsMemory(memory);
  fw::BackupOptions options;
  options.outPath = rig.Path("saved.nstr");
  EXPECT_EQ(rig.Core().Backup(options), StepOutcome::Done);
  return options.outPath;
}

TEST(Steps, RestoreCarriesSavedRecordsIntoTheDevicesLayout) {
  StepsRig rig;
  // Record 1 grew, record 2 shrank, record 3 kept its length; record 4 is new.
  const std::vector<uint16_t> oldLengths{20, 64, 70};
  const std::vector<uint16_t> newLengths{36, 40, 70, 50};
  const auto oldMemory = sim::MakeSettingsMemory(5, oldLengths, 1);
  const auto newMemory = sim::MakeSettingsMemory(5, newLengths, 99);
  const std::string saved = BackUp(rig, oldMemory);
  rig.Sim().SetSettingsMemory(newMemory);
  const std::size_t requestsBefore = rig.Sim().Requests().size();
  rig.ResetUi();
  rig.ui.openFileAnswers.push_back(saved);

  EXPECT_EQ(rig.Core().Restore(), StepOutcome::Done);
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kRestoreDone), "");
  ASSERT_EQ(rig.ui.openFileRequests.size(), 1u);
  EXPECT_EQ(rig.ui.openFileRequests[0].filter, "Файлы настроек (*.nstr)|*.nstr");
  EXPECT_EQ(rig.ui.openFileRequests[0].initialDir, "");

  std::vector<int> commands;
  const auto all = rig.Sim().Requests();
  for (std::size_t i = requestsBefore; i < all.size(); ++i) commands.push_back(all[i][4]);
  commands.erase(commands.begin(), std::find_if(commands.begin(), commands.end(), [](int k) { return k != 1; }));
  EXPECT_EQ(commands, (std::vector<int>{5, 5, 5, 12, 4, 7, 12, 4, 4, 7, 12, 4, 4, 4, 7}));

  // What must have gone out and what the device must hold afterwards, worked
  // out from the two tables here: record k carries the first
  // min(file, device) - 4 bytes of the saved record, in pieces of 32 with
  // their index and count, and is announced with device length - 4. The
  // device opens each record on a blank (0xFF) buffer and stores the whole
  // announced length of it, so a record that grew ends in 0xFF; its last 4
  // bytes, record 4 and everything outside the records stay as they were.
  std::array<uint8_t, 4096> expectedMemory = newMemory;
  std::vector<Bytes> expectedOpens, expectedPieces;
  for (std::size_t k = 1; k <= 3; ++k) {
    const uint16_t oldAddress = Word(Slice(oldMemory, 32 + 4 * k, 2), 0);
    const uint16_t newAddress = Word(Slice(newMemory, 32 + 4 * k, 2), 0);
    const std::size_t count = std::min(oldLengths[k - 1], newLengths[k - 1]) - 4u;
    const std::size_t announced = newLengths[k - 1] - 4u;
    expectedOpens.push_back({uint8_t(newAddress), uint8_t(newAddress >> 8), uint8_t(announced), 0});
    for (std::size_t i = 0; i < announced; ++i) {
      expectedMemory[newAddress + i] = i < count ? oldMemory[oldAddress + i] : 0xFF;
    }
    for (std::size_t piece = 0; piece * 32 < count; ++piece) {
      const std::size_t size = std::min<std::size_t>(32, count - piece * 32);
      Bytes data{uint8_t(piece), 0, uint8_t(size), 0};
      const Bytes part = Slice(oldMemory, oldAddress + piece * 32, size);
      data.insert(data.end(), part.begin(), part.end());
      expectedPieces.push_back(data);
    }
  }
  std::vector<Bytes> opens, stores, pieces;
  for (const auto& frame : rig.RequestsOf(12)) opens.push_back(DataOf(frame));
  for (const auto& frame : rig.RequestsOf(7)) stores.push_back(DataOf(frame));
  for (const auto& frame : rig.RequestsOf(4)) pieces.push_back(DataOf(frame));
  EXPECT_EQ(opens, expectedOpens);
  EXPECT_EQ(stores, expectedOpens) << "the store names the same address and length as the open";
  EXPECT_EQ(pieces, expectedPieces);
  EXPECT_EQ(MemoryDifference(rig.Sim().SettingsMemory(), expectedMemory), "");

  EXPECT_EQ(rig.ui.progress.history,
            (std::vector<std::string>{"create", "show", "cancel-visible:1", std::string("label:") + kWaitText,
                                      "gauge-visible:0", "label:Чтение FAT...", "gauge:0", "gauge-visible:1",
                                      "cancel-visible:0", "gauge:33", "gauge:67", "gauge:100",
                                      "label:Запись настроек...", "gauge:0", "gauge-visible:1", "gauge:33",
                                      "gauge:67", "gauge:100", "destroy"}));
}

// Restoring the golden file into a device of the same layout and other
// contents writes the golden device's records, each but its last 4 bytes,
// and nothing else.
TEST(Steps, RestoreOfTheGoldenFileWritesItsDevicesRecords) {
  sim::Options options = DeviceOptions();
  options.version = fwtest::kGoldenVersion;
  StepsRig rig(options);
  const auto golden = fwtest::GoldenDeviceMemory();
  auto device = golden;
  for (std::size_t a = 48; a < device.size(); ++a) device[a] = static_cast<uint8_t>(device[a] ^ 0xA5);
  rig.Sim().SetSettingsMemory(device);
  rig.ui.openFileAnswers.push_back(FWS_GOLDEN_NSTR);

  ASSERT_EQ(rig.Core().Restore(), StepOutcome::Done);
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kRestoreDone), "");
  auto expected = device;
  for (const fwtest::GoldenRecord& r : fwtest::GoldenRecords()) {
    for (std::size_t a = r.address; a < r.address + r.length - 4u; ++a) expected[a] = golden[a];
  }
  EXPECT_EQ(MemoryDifference(rig.Sim().SettingsMemory(), expected), "");
  EXPECT_EQ(rig.RequestsOf(12).size(), fwtest::GoldenRecords().size());
}

struct RestoreRefusal {
  const char* name;
  std::function<void(Bytes& image)> spoilFile;  // on the saved image; emptied: a file of one byte
  std::function<void(std::array<uint8_t, 4096>&)> spoilDevice;
  uint16_t fileVersion;
  const char* text;       // exact text, or empty: any refusal naming the damage
  bool readsTable;        // the device's table is read before the refusal
};

void PrintTo(const RestoreRefusal& c, std::ostream* os) { *os << c.name; }

class RestoreRefusalTest : public ::testing::TestWithParam<RestoreRefusal> {};

// A device with three records of layout 5 and, as the file to restore, its
// own image; each changed as a case asks. An emptied image makes a file too
// short for its version word. Returns the device's memory.
std::array<uint8_t, 4096> OfferRestore(StepsRig& rig, const std::function<void(Bytes&)>& changeFile,
                                       const std::function<void(std::array<uint8_t, 4096>&)>& changeDevice,
                                       uint16_t fileVersion) {
  auto memory = sim::MakeSettingsMemory(5, {20, 40, 70}, 1);
  Bytes image = Slice(memory, 32, 4064);
  if (changeFile) changeFile(image);
  if (changeDevice) changeDevice(memory);
  rig.Sim().SetSettingsMemory(memory);
  const Bytes file = image.empty() ? Bytes{0x00} : fw::BuildSettingsFile(fileVersion, image);
  rig.ui.openFileAnswers.push_back(rig.WriteFile("old.nstr", file));
  return memory;
}

TEST_P(RestoreRefusalTest, WritesNothing) {
  const RestoreRefusal& c = GetParam();
  StepsRig rig;
  const auto memory = OfferRestore(rig, c.spoilFile, c.spoilDevice, c.fileVersion);

  EXPECT_EQ(rig.Core().Restore(), StepOutcome::Refused);
  ASSERT_EQ(rig.ui.errors.size(), 1u);
  if (*c.text) {
    EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, c.text), "");
  } else {
    EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, rig.ui.errors[0]), "");
    EXPECT_EQ(rig.ui.errors[0].rfind("Файл настроек повреждён", 0) == 0 ||
                  rig.ui.errors[0].rfind("Таблица настроек устройства повреждена", 0) == 0,
              true)
        << rig.ui.errors[0];
  }
  for (int code : rig.Commands()) {
    EXPECT_TRUE(code == 1 || (c.readsTable && code == 5)) << "command " << code;
  }
  EXPECT_EQ(rig.RequestsOf(5).size(), c.readsTable ? 3u : 0u);
  EXPECT_EQ(rig.Sim().SettingsMemory(), memory);
}

void SetWord(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RestoreRefusalTest,
    ::testing::Values(
        RestoreRefusal{"FileWithoutItsVersionWord", [](Bytes& i) { i.clear(); }, nullptr, 0x4100,
                       "Файл настроек повреждён: в нём нет даже версии настроек.", false},
        RestoreRefusal{"VersionWordDiffers", nullptr, nullptr, 0x4000,
                       "Версия настроек не совпадает с версией устройства!", false},
        RestoreRefusal{"LayoutDiffers", [](Bytes& i) { i[1] = 6; }, nullptr, 0x4100,
                       "Версия настроек не совпадает с версией прошивки!", true},
        RestoreRefusal{"FileRecordPastTheEnd", [](Bytes& i) { i.resize(120); }, nullptr, 0x4100, "", true},
        RestoreRefusal{"FileRecordBelowAddress32", [](Bytes& i) { SetWord(&i[8], 16); }, nullptr, 0x4100, "",
                       true},
        RestoreRefusal{"FileRecordShorterThan4", [](Bytes& i) { SetWord(&i[10], 3); }, nullptr, 0x4100, "", true},
        RestoreRefusal{"DeviceRecordShorterThan4", nullptr,
                       [](std::array<uint8_t, 4096>& m) { SetWord(&m[32 + 14], 2); }, 0x4100, "", true},
        RestoreRefusal{"DeviceCountBeyondItsTable",
                       [](Bytes& i) { i[0] = 24; },
                       [](std::array<uint8_t, 4096>& m) { m[32] = 24; }, 0x4100, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Restore writes the n = min(file count, device count) records and checks
// only what it sends: a device count past its table, or a file whose unused
// entries or unsent record tails lie past its end, still restores.
struct LenientRestore {
  const char* name;
  std::function<void(Bytes&)> changeFile;
  std::function<void(std::array<uint8_t, 4096>&)> changeDevice;
  std::vector<uint64_t> sent;  // bytes of each record written
};

void PrintTo(const LenientRestore& c, std::ostream* os) { *os << c.name; }

class LenientRestoreTest : public ::testing::TestWithParam<LenientRestore> {};

TEST_P(LenientRestoreTest, WritesTheUsedRecordsAndEndsWithTheFinalMessage) {
  const LenientRestore& c = GetParam();
  StepsRig rig;
  OfferRestore(rig, c.changeFile, c.changeDevice, 0x4100);

  EXPECT_EQ(rig.Core().Restore(), StepOutcome::Done);
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kRestoreDone), "");
  const auto opens = rig.RequestsOf(12);
  const auto stores = rig.RequestsOf(7);
  ASSERT_EQ(opens.size(), c.sent.size());
  ASSERT_EQ(stores.size(), c.sent.size());
  uint64_t total = 0;
  for (uint64_t bytes : c.sent) total += bytes;
  // Every piece put (command 4) carries index, count, then its bytes.
  uint64_t put = 0;
  for (const sim::Frame& piece : rig.RequestsOf(4)) put += DataOf(piece).size() - 4;
  EXPECT_EQ(put, total);

  // Progress as the console sees it: phases with their sizes, all of each done.
  EXPECT_EQ(Phases(rig), (PhaseList{{ProgressPhase::WaitingForDevice, 0, 0},
                                    {ProgressPhase::Preparing, 0, 0},
                                    {ProgressPhase::ReadingTable, 96, 96},
                                    {ProgressPhase::WritingSettings, total, total}}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LenientRestoreTest,
    ::testing::Values(
        LenientRestore{"DeviceCountPastItsTable", nullptr, [](std::array<uint8_t, 4096>& m) { m[32] = 30; },
                       {16, 36, 66}},
        LenientRestore{"FileWithoutRecords", [](Bytes& i) { i[0] = 0; },
                       [](std::array<uint8_t, 4096>& m) { m[32] = 30; }, {}},
        // The file claims 200 records but ends after the first, the only one
        // the device's table asks for.
        LenientRestore{"UnusedEntriesPastTheFile",
                       [](Bytes& i) {
                         const std::size_t first = (i[4] | (i[5] << 8)) - 32u;
                         i[0] = 200;
                         i.resize(first + 16);
                       },
                       [](std::array<uint8_t, 4096>& m) { m[32] = 1; }, {16}},
        // Record 3 is 66 bytes on the device but only 26 are sent: the file
        // may end right after them.
        LenientRestore{"UnsentTailPastTheFile",
                       [](Bytes& i) {
                         const std::size_t third = (i[12] | (i[13] << 8)) - 32u;
                         i.resize(third + 26);
                       },
                       [](std::array<uint8_t, 4096>& m) { SetWord(&m[32 + 14], 30); }, {16, 36, 26}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------- restore with verify

// The read-back compares, record by record, what the device holds once every
// record is written with what was sent. A device that loses a byte after the
// writes (the case injects it as the verify phase begins) fails the step,
// named by the first record that differs; the records before it were read
// back, the ones after it are not.
struct VerifyCase {
  const char* name;
  std::size_t spoilt;  // record whose byte the device loses; 0: none
  bool lastByte;       // its last written byte rather than its first
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class RestoreVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(RestoreVerifyTest, ComparesWhatEachRecordHoldsAfterTheWrites) {
  const VerifyCase& c = GetParam();
  StepsRig rig;
  const std::vector<uint16_t> lengths{40, 70, 36, 128};
  const auto source = sim::MakeSettingsMemory(5, lengths, 1);
  const std::string saved = BackUp(rig, source);
  rig.Sim().SetSettingsMemory(sim::MakeSettingsMemory(5, lengths, 99));
  rig.ResetUi();
  const std::size_t requestsBefore = rig.Sim().Requests().size();
  auto address = [&](std::size_t k) { return Word(Slice(source, 32 + 4 * k, 2), 0); };
  auto written = [&](std::size_t k) { return static_cast<std::size_t>(lengths[k - 1] - 4); };
  rig.ui.onPhase = [&](ProgressPhase phase) {
    if (phase != ProgressPhase::Verifying || c.spoilt == 0) return;
    auto memory = rig.Sim().SettingsMemory();
    memory[address(c.spoilt) + (c.lastByte ? written(c.spoilt) - 1 : 0)] ^= 0x5A;
    rig.Sim().SetSettingsMemory(memory);
  };

  fw::RestoreOptions options;
  options.filePath = saved;
  options.verify = true;
  const StepOutcome outcome = rig.Core().Restore(options);

  // Blocks read after the last record was stored: each block holding a
  // written byte of records 1.. up to the first that differs, once.
  const std::size_t readBack = c.spoilt == 0 ? lengths.size() : c.spoilt;
  std::vector<int> expectedBlocks;
  uint64_t expectedBytes = 0;
  for (std::size_t k = 1; k <= readBack; ++k) {
    for (std::size_t block = address(k) / 32; block * 32 < address(k) + written(k); ++block)
      expectedBlocks.push_back(static_cast<int>(block));
    if (k != c.spoilt) expectedBytes += written(k);
  }
  const auto all = rig.Sim().Requests();
  std::size_t lastStore = requestsBefore;
  for (std::size_t i = requestsBefore; i < all.size(); ++i)
    if (all[i][4] == 7) lastStore = i;
  std::vector<int> blocks;
  for (std::size_t i = lastStore + 1; i < all.size(); ++i)
    if (all[i][4] == 5) blocks.push_back(Word(DataOf(all[i]), 0));
  EXPECT_EQ(blocks, expectedBlocks);
  EXPECT_EQ(rig.RequestsOf(7).size(), lengths.size()) << "every record is written before any is read back";
  ASSERT_FALSE(rig.ui.progress.phases.empty());
  EXPECT_EQ(rig.ui.progress.phases.back().phase, ProgressPhase::Verifying);
  EXPECT_EQ(rig.ui.progress.phases.back().done, expectedBytes);

  if (c.spoilt == 0) {
    EXPECT_EQ(outcome, StepOutcome::Done);
    EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kRestoreDone), "");
  } else {
    EXPECT_EQ(outcome, StepOutcome::DeviceError);
    EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup,
                          "Проверка не пройдена: запись " + std::to_string(c.spoilt) + " в МК отличается от файла."),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, RestoreVerifyTest,
                         ::testing::Values(VerifyCase{"DeviceKeptEveryRecord", 0, false},
                                           VerifyCase{"FirstRecordLostItsFirstByte", 1, false},
                                           VerifyCase{"SecondRecordLostItsLastByte", 2, true},
                                           VerifyCase{"LastRecordLostItsFirstByte", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- waiting for the device

struct StepCase {
  const char* name;
  std::function<StepOutcome(fw::ServiceCore&)> run;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kSteps[] = {
    {"Download", [](fw::ServiceCore& core) { return core.Download(); }},
    {"Backup", [](fw::ServiceCore& core) { return core.Backup(); }},
    {"Restore", [](fw::ServiceCore& core) { return core.Restore(); }},
};

class SilentDeviceTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(SilentDeviceTest, CancelEndsTheStepWithoutAMessage) {
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;  // never answers
  StepsRig rig(options);
  rig.ui.openFileAnswers.push_back(rig.WriteFile("fw.rom", MakeFirmware(1, 7, 1, 0x4100, 0)));
  rig.ui.onProcessMessages = [&] { rig.ui.progress.cancel = true; };

  EXPECT_EQ(GetParam().run(rig.Core()), StepOutcome::Cancelled);
  EXPECT_EQ(CheckEnding(rig, Ending::Silent, ""), "");
  // One identity request with its two retries, then the cancel was seen.
  EXPECT_EQ(rig.Commands(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(rig.Files(), std::vector<std::string>{"fw.rom"});  // no settings file
  EXPECT_EQ(rig.ui.progress.labels, std::vector<std::string>{kWaitText});
  EXPECT_TRUE(rig.ui.progress.cancelVisible);
}

INSTANTIATE_TEST_SUITE_P(Steps, SilentDeviceTest, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A click on the cancel button that arrives while the device answers (the
// button is still shown) counts only where the step reads the flag: the
// download before each page, the settings steps not at all after the wait.
struct LateCancelCase {
  const char* name;
  int step;
  StepOutcome outcome;
  const char* message;
};

void PrintTo(const LateCancelCase& c, std::ostream* os) { *os << c.name; }

class LateCancelTest : public ::testing::TestWithParam<LateCancelCase> {};

TEST_P(LateCancelTest, FlagIsReadOnlyWhereTheStepLooks) {
  const LateCancelCase& c = GetParam();
  StepsRig rig;
  const auto memory = sim::MakeSettingsMemory(5, {20}, 1);
  rig.Sim().SetSettingsMemory(memory);
  rig.ui.openFileAnswers.push_back(c.step == 2 ? rig.WriteFile("s.nstr", fw::BuildSettingsFile(0x4100, Slice(memory, 32, 4064)))
                                               : rig.WriteFile("fw.rom", MakeFirmware(2, 7, 1, 0x4100, 0)));
  // Pressed once the identity request has been answered.
  rig.ui.onProcessMessages = [&] {
    if (!rig.ui.progress.labels.empty() && rig.ui.progress.labels.back() != kWaitText) rig.ui.progress.cancel = true;
  };
  const StepOutcome outcome = c.step == 1 ? rig.Core().Backup({rig.Path("settings.nstr")})
                                          : kSteps[c.step].run(rig.Core());
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(CheckEnding(rig, *c.message ? Ending::MessageBeforeCleanup : Ending::Silent, c.message), "");
  if (c.step == 0) {
    EXPECT_TRUE(rig.Sim().ProgramMemory().empty());
    for (int code : rig.Commands()) EXPECT_EQ(code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateCancelTest,
    ::testing::Values(LateCancelCase{"DownloadStopsBeforeTheFirstPage", 0, StepOutcome::Cancelled, ""},
                      LateCancelCase{"BackupGoesOn", 1, StepOutcome::Done, "Настройки сохранены в файл settings.nstr"},
                      LateCancelCase{"RestoreGoesOn", 2, StepOutcome::Done, kRestoreDone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Steps, NoFirmwareFileChosenTouchesNothing) {
  StepsRig rig;
  EXPECT_EQ(rig.Core().Download(), StepOutcome::NotStarted);
  EXPECT_EQ(rig.ui.progress.created, 0);
  EXPECT_TRUE(rig.ui.log.empty());  // no message, the port not even opened
  EXPECT_TRUE(rig.Sim().Requests().empty());
}

TEST(Steps, NoSettingsFileChosenEndsSilently) {
  StepsRig rig;
  EXPECT_EQ(rig.Core().Restore(), StepOutcome::Cancelled);
  EXPECT_EQ(CheckEnding(rig, Ending::Silent, ""), "");
  EXPECT_EQ(rig.ui.openFileRequests.size(), 1u);
  for (int code : rig.Commands()) EXPECT_EQ(code, 1);
}

// The firmware file is read before the operator is asked to power-cycle the
// device: one that cannot be read, or cannot be downloaded, ends the step
// before the progress window, the port or the device are touched.
TEST(Steps, FirmwareFileThatCannotBeReadIsAFileErrorBeforeTheWait) {
  StepsRig rig;
  const std::string path = rig.Path("gone.rom");
  rig.ui.openFileAnswers.push_back(path);
  EXPECT_EQ(rig.Core().Download(), StepOutcome::FileError);
  EXPECT_EQ(rig.ui.log, std::vector<std::string>{"unhandled:Не могу открыть файл " + path +
                                                 ": нет такого файла или папки"});
  EXPECT_EQ(rig.ui.progress.created, 0);
  EXPECT_TRUE(rig.Sim().Requests().empty());
}

struct UnflashableCase {
  const char* name;
  std::function<std::string(StepsRig&)> make;  // the file's path
  StepOutcome outcome;
  std::string message;  // "error:..." or "unhandled:..."; {path} stands for the file's path
};
void PrintTo(const UnflashableCase& c, std::ostream* os) { *os << c.name; }

class UnflashableFirmwareTest : public ::testing::TestWithParam<UnflashableCase> {};

// Nothing that cannot be flashed ever reaches the device: without a whole
// page a download would write only the settings-reset marker and still say
// the firmware was loaded; a file far beyond any program memory (a sparse
// one costs nothing on disk) or a FIFO is refused at once, never read to
// its end or waited on.
TEST_P(UnflashableFirmwareTest, IsRefusedBeforeTheWait) {
  StepsRig rig;
  const std::string path = GetParam().make(rig);
  rig.ui.openFileAnswers.push_back(path);
  std::string message = GetParam().message;
  const std::size_t at = message.find("{path}");
  if (at != std::string::npos) message.replace(at, 6, path);

  EXPECT_EQ(rig.Core().Download(), GetParam().outcome);
  EXPECT_EQ(rig.ui.log, std::vector<std::string>{message});
  EXPECT_EQ(rig.ui.progress.created, 0);
  EXPECT_TRUE(rig.Sim().Requests().empty());
  EXPECT_TRUE(rig.Sim().ProgramMemory().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UnflashableFirmwareTest,
    ::testing::Values(
        UnflashableCase{"TrailerOnly", [](StepsRig& rig) { return rig.WriteFile("t.rom", MakeFirmware(0, 7, 1, 0x4100, 0)); },
                        StepOutcome::Refused,
                        "error:В файле прошивки нет ни одной целой страницы по 1024 байт: загружать нечего."},
        UnflashableCase{"ShorterThanAPage",
                        [](StepsRig& rig) { return rig.WriteFile("s.rom", MakeFirmware(0, 500, 1, 0x4100, 0)); },
                        StepOutcome::Refused,
                        "error:В файле прошивки нет ни одной целой страницы по 1024 байт: загружать нечего."},
        UnflashableCase{"SixBytes", [](StepsRig& rig) { return rig.WriteFile("6.rom", Bytes(6, 1)); },
                        StepOutcome::Refused,
                        "error:Файл прошивки слишком короткий: в нём нет 7 байт с типом, версией МК и адресом."},
        UnflashableCase{"OnePageMoreThanTheProgramMemory",
                        [](StepsRig& rig) {
                          return rig.WriteFile("big.rom", MakeFirmware(1025, 7, 1, 0x4100, 0));
                        },
                        StepOutcome::FileError, "unhandled:Файл {path} слишком велик: больше 1049599 байт."},
        UnflashableCase{"SparseTwoHundredMegabytes",
                        [](StepsRig& rig) {
                          const std::string path = rig.WriteFile("sparse.rom", Bytes{});
                          std::filesystem::resize_file(path, 200u << 20);
                          return path;
                        },
                        StepOutcome::FileError, "unhandled:Файл {path} слишком велик: больше 1049599 байт."},
        UnflashableCase{"Fifo",
                        [](StepsRig& rig) {
                          const std::string path = rig.Path("fifo.rom");
                          EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                          return path;
                        },
                        StepOutcome::FileError, "unhandled:Не могу открыть файл {path}: это не обычный файл"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is flashed is exactly what was checked: a file replaced while the
// operator power-cycles the device does not reach it.
TEST(Steps, DownloadSendsTheBytesReadBeforeTheWait) {
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 3;
  StepsRig rig(options);
  const Bytes checked = MakeFirmware(2, 7, 0x01, 0x4100, 0x08000000u);
  const std::string path = rig.WriteFile("new.rom", checked);
  rig.ui.openFileAnswers.push_back(path);
  bool replaced = false;
  rig.ui.onProcessMessages = [&] {
    if (replaced) return;
    replaced = true;
    Bytes other = MakeFirmware(3, 7, 0x01, 0x4100, 0x08000000u);
    std::fill(other.begin(), other.end() - 7, 0xEE);
    rig.WriteFile("new.rom", other);
  };

  EXPECT_EQ(rig.Core().Download(), StepOutcome::Done);
  ASSERT_TRUE(replaced);
  const auto program = rig.Sim().ProgramMemory();
  ASSERT_EQ(program.size(), 2u);
  EXPECT_EQ(program.at(0x08000000u), Bytes(checked.begin(), checked.begin() + 1024));
  EXPECT_EQ(program.at(0x08000400u), Bytes(checked.begin() + 1024, checked.begin() + 2048));
}

TEST(Steps, WaitReopensThePortUntilTheBootLoaderAnswers) {
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 4;  // one whole request and the first retry of the next go unanswered
  StepsRig rig(options);
  EXPECT_EQ(rig.Core().Backup(), StepOutcome::Done);
  EXPECT_EQ(std::count(rig.ui.log.begin(), rig.ui.log.end(), "port:open"), 2);
  const std::vector<int> commands = rig.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 1), 5);
}

// ------------------------------------------------------ failures on the line

struct FailureCase {
  const char* name;
  int step;  // index into kSteps
  const char* fault;
  StepOutcome outcome;
  Ending ending;
  const char* text;
  int pagesCommitted;  // download only
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StepFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StepFailureTest, EndsAsTheOperatorIsTold) {
  const FailureCase& c = GetParam();
  sim::Options options = DeviceOptions();
  options.faults.push_back(sim::ParseFault(c.fault));
  StepsRig rig(options);
  rig.Sim().SetSettingsMemory(sim::MakeSettingsMemory(5, {20, 40, 70}, 1));
  rig.ui.openFileAnswers.push_back(rig.WriteFile("fw.rom", MakeFirmware(3, 7, 1, 0x4100, 0x4000)));
  if (c.step == 2) {
    const auto memory = rig.Sim().SettingsMemory();
    rig.ui.openFileAnswers.front() = rig.WriteFile("s.nstr", fw::BuildSettingsFile(0x4100, Slice(memory, 32, 4064)));
  }

  // The backup goes to a fixed name here; the dated name has its own test.
  const StepOutcome outcome = c.step == 1 ? rig.Core().Backup({rig.Path("settings.nstr")})
                                          : kSteps[c.step].run(rig.Core());
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(CheckEnding(rig, c.ending, c.text), "");
  // The RS485 line's raised priority is given back as often as it is
  // taken, however the step ended: per poll of the wait, once per transfer.
  EXPECT_GE(rig.Priority().boosts, 1);
  EXPECT_EQ(rig.Priority().restores, rig.Priority().boosts);
  if (c.step == 0) {
    EXPECT_EQ(rig.Sim().ProgramMemory().size(), static_cast<std::size_t>(c.pagesCommitted));
  }
  if (c.step == 1) {
    // No settings file unless the backup went through.
    std::vector<std::string> files{"fw.rom"};
    if (outcome == StepOutcome::Done) files.push_back("settings.nstr");
    EXPECT_EQ(rig.Files(), files);
  }
}

constexpr char kBusy[] = "Устройство занято. Возможно, оно находится в режиме местного управления.";

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailureTest,
    ::testing::Values(
        FailureCase{"CommitFailsTwiceThenSucceeds", 0, "status:at=2:count=2:a=1", StepOutcome::Done,
                    Ending::MessageBeforeCleanup, kDownloadDone, 3},
        FailureCase{"LineHangsUpWhileWaiting", 1, "hangup:cmd=1:at=1", StepOutcome::Done,
                    Ending::MessageBeforeCleanup, "Настройки сохранены в файл settings.nstr", 0},
        FailureCase{"CommitWithoutAnswerIsTriedAgain", 0, "busy:cmd=20:at=2:count=3", StepOutcome::Done,
                    Ending::MessageBeforeCleanup, kDownloadDone, 3},
        FailureCase{"CommitFailsThreeTimes", 0, "status:at=2:count=3:b=3", StepOutcome::DeviceError,
                    Ending::MessageBeforeCleanup, "Сбой при записи.", 1},
        FailureCase{"CommitLowPowerWinsOverEraseAndWrite", 0, "status:at=1:count=0:a=3:b=4",
                    StepOutcome::DeviceError, Ending::MessageBeforeCleanup, "Низкое питание устройства(1).", 0},
        FailureCase{"ChunkFails", 0, "checksum:cmd=10:at=40:count=3", StepOutcome::DeviceError,
                    Ending::MessageBeforeCleanup, "RS232. Ошибка обмена.(0)", 1},
        FailureCase{"DownloadDeviceBusy", 0, "busy:cmd=10:at=3:count=0", StepOutcome::DeviceError,
                    Ending::MessageBeforeCleanup, kBusy, 0},
        FailureCase{"BackupDeviceBusy", 1, "busy:cmd=5:at=60:count=0", StepOutcome::DeviceError,
                    Ending::ReportAfterCleanup, kBusy, 0},
        FailureCase{"RestoreDeviceBusy", 2, "busy:cmd=4:count=0", StepOutcome::DeviceError,
                    Ending::ReportAfterCleanup, kBusy, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stepstest
