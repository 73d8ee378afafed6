// `inspect`: firmware and settings files checked offline, with the download's
// and the restore's own checks and words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "cli/Inspect.h"
#include "tests/cli/BrokenSettings.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/cli/InspectFixture.h"

namespace clitest {
namespace {

TEST_F(InspectTest, FirmwareFacts) {
  const Captured c = InspectBytes("new.ROM", MakeFirmware(3 * 1024, 0x01, 0x4100, 0xFFFFF800));
  EXPECT_EQ(c.status, cli::kExitDone) << c.err;
  EXPECT_TRUE(Contains(c.out, "Размер: 3079 байт\n"));
  EXPECT_TRUE(Contains(c.out, "Страниц по 1024 байт: 3\n"));
  EXPECT_TRUE(Contains(c.out, "Не передаётся: 7 байт\n"));
  EXPECT_TRUE(Contains(c.out, "Тип МК: 0x01\n"));
  EXPECT_TRUE(Contains(c.out, "Версия: 0x4100, программа её принимает\n"));
  EXPECT_TRUE(Contains(c.out, "Базовый адрес: 0xFFFFF800\n"));
  EXPECT_EQ(c.err, "");
}

// A file without a whole page would download nothing but the settings-reset
// marker: its facts are shown, and it is refused with the download's words.
TEST_F(InspectTest, FirmwareShorterThanAPageIsRefused) {
  const Captured c = InspectBytes("tiny.rom", MakeFirmware(10, 0x02, 0x5000, 0));
  EXPECT_EQ(c.status, cli::kExitRefused);
  EXPECT_TRUE(Contains(c.out, "Страниц по 1024 байт: 0\n"));
  EXPECT_EQ(c.err, std::string("Ошибка: ") + fw::kFirmwareWithoutPage + "\n");
}

// Only a file that fits the device is read: a file larger than any firmware
// image or settings file can be is refused by its size, also when it is
// sparse and costs nothing on disk.
TEST_F(InspectTest, FilesThatCannotFitTheDeviceAreRefusedUnread) {
  const RefusalCase cases[] = {
      {"sparse.rom", 200u << 20, "Файл {path} слишком велик: больше 1049599 байт."},
      {"sparse.nstr", 500u << 20, "Файл {path} слишком велик: больше 1048576 байт."},
      {"one-byte-more.nstr", (1u << 20) + 1, "Файл {path} слишком велик: больше 1048576 байт."},
      {"one-page-more.rom", (1025u << 10) + 7, "Файл {path} слишком велик: больше 1049599 байт."},
  };
  for (const RefusalCase& c : cases) {
    const std::string path = folder / c.name;
    WriteFileBytes(path, Bytes{});
    std::filesystem::resize_file(fwtest::FsPath(path), c.size);
    ExpectRefusedUnread(c, path);
  }
  // The largest files that can be are read.
  WriteFileBytes(folder / "full.nstr", Bytes(fw::kMaxSettingsFileSize, 0));
  EXPECT_NE(InspectPath(folder / "full.nstr").status, cli::kExitFile);
  WriteFileBytes(folder / "full.rom", MakeFirmware(fw::kMaxFirmwareFileSize - 7, 0x01, 0x4100, 0));
  const Captured full = InspectPath(folder / "full.rom");
  EXPECT_EQ(full.status, cli::kExitDone) << full.err;
  EXPECT_TRUE(Contains(full.out, "Страниц по 1024 байт: 1024\n"));
}

struct BrokenFirmware {
  std::string name;
  Bytes file;
  std::string refusal;
};
void PrintTo(const BrokenFirmware& b, std::ostream* os) { *os << b.name; }

class InspectBrokenFirmware : public InspectTest, public ::testing::WithParamInterface<BrokenFirmware> {};

TEST_P(InspectBrokenFirmware, IsRefusedWithTheDownloadsWords) {
  const Captured c = InspectBytes("bad.rom", GetParam().file);
  EXPECT_EQ(c.status, cli::kExitRefused);
  EXPECT_EQ(c.err, "Ошибка: " + GetParam().refusal + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InspectBrokenFirmware,
    ::testing::Values(
        BrokenFirmware{"Empty", Bytes{}, cli::kFirmwareTooShort},
        BrokenFirmware{"SixBytes", Bytes{1, 0, 0x41, 0, 0, 0}, cli::kFirmwareTooShort},
        BrokenFirmware{"TrailerOnly", MakeFirmware(0, 0x01, 0x4100, 0), fw::kFirmwareWithoutPage},
        BrokenFirmware{"Version4200", MakeFirmware(2048, 0x01, 0x4200, 0x4000), "Программа не предназначена для данного устойства."}),
    [](const auto& info) { return info.param.name; });

TEST_F(InspectTest, SettingsRecordTableWithTheBytesRestoreSends) {
  const Captured c = InspectBytes("unit.nstr", fw::BuildSettingsFile(kDemoVersion, ImageOf(DemoMemory())));
  EXPECT_EQ(c.status, cli::kExitDone) << c.err;
  EXPECT_TRUE(Contains(c.out, "Размер: 4066 байт\n"));
  EXPECT_TRUE(Contains(c.out, "Версия: 0x4100\n"));
  EXPECT_TRUE(Contains(c.out, "Версия разметки: 1\n"));
  EXPECT_TRUE(Contains(c.out, "Записей: 6\n"));
  // The table follows its 28 bytes at settings address 32.
  EXPECT_TRUE(Contains(c.out, "  запись 1: адрес 0x003C (60), длина 40, передаётся 36\n"));
  EXPECT_TRUE(Contains(c.out, "  запись 6: адрес 0x027A (634), длина 64, передаётся 60\n"));
  EXPECT_TRUE(Contains(c.out, "Всего передаётся: 614 байт\n"));  // 40+70+36+128+300+64 - 6*4
}

// The golden file, made by a backup of a known device, shows that device's
// version and record table, line for line.
TEST_F(InspectTest, GoldenSettingsFileShowsItsDevicesVersionAndRecords) {
  const Captured c = InspectPath(FWS_GOLDEN_NSTR);
  EXPECT_EQ(c.status, cli::kExitDone) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, std::string("Файл настроек: ") + FWS_GOLDEN_NSTR +
                       "\n"
                       "Размер: 4066 байт\n"
                       "Версия: 0x4100\n"
                       "Версия разметки: 2\n"
                       "Записей: 3\n"
                       "  запись 1: адрес 0x0030 (48), длина 12, передаётся 8\n"
                       "  запись 2: адрес 0x003C (60), длина 40, передаётся 36\n"
                       "  запись 3: адрес 0x0064 (100), длина 70, передаётся 66\n"
                       "Всего передаётся: 110 байт\n");
}

// A backup with bytes after its image (a tool's note appended to it) reads
// as the backup alone, and inspect says how much of it is left unused.
TEST_F(InspectTest, BytesAfterTheSettingsImageAreIgnoredAndNamed) {
  const Bytes backup = fw::BuildSettingsFile(kDemoVersion, ImageOf(DemoMemory()));
  const Captured plain = InspectBytes("plain.nstr", backup);
  ASSERT_EQ(plain.status, cli::kExitDone) << plain.err;
  const std::size_t tails[] = {1, 4066, (1u << 20) - 4066};
  for (const std::size_t tail : tails) {
    Bytes longer = backup;
    longer.insert(longer.end(), tail, 0x5A);
    const Captured c = InspectBytes("plain.nstr", longer);
    EXPECT_EQ(c.status, cli::kExitDone) << tail << ": " << c.err;
    std::string expected = plain.out;
    const std::string size = "Размер: 4066 байт\n";
    expected.replace(expected.find(size), size.size(),
                     "Размер: " + std::to_string(longer.size()) + " байт\nПосле образа настроек ещё " +
                         std::to_string(tail) + " байт: они не используются\n");
    EXPECT_EQ(c.out, expected) << tail;
  }
}

TEST_F(InspectTest, RecordsBeyondWhatADeviceTableHoldsAreListedNotRefused) {
  std::vector<uint16_t> lengths(30, 8);
  const Captured c = InspectBytes("many.nstr", fw::BuildSettingsFile(kDemoVersion, ImageOf(sim::MakeSettingsMemory(1, lengths))));
  EXPECT_EQ(c.status, cli::kExitDone) << c.err;
  EXPECT_TRUE(Contains(c.out, "длина 8, передаётся 4\n"));
  EXPECT_TRUE(Contains(c.out, "  запись 24: адрес"));
  EXPECT_TRUE(Contains(c.out, "не передаётся: таблица МК описывает не больше 23 записей\n"));
  EXPECT_TRUE(Contains(c.out, "Всего передаётся: 92 байт\n"));  // 23 * 4
}

class InspectBrokenSettings : public InspectTest, public ::testing::WithParamInterface<BrokenSettings> {};

TEST_P(InspectBrokenSettings, IsRefusedWithTheRestoresWords) {
  const Captured c = InspectBytes("bad.nstr", GetParam().file);
  EXPECT_EQ(c.status, cli::kExitRefused);
  EXPECT_EQ(c.err, "Ошибка: " + GetParam().refusal + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, InspectBrokenSettings, ::testing::ValuesIn(BrokenSettingsFiles()),
                         [](const auto& info) { return info.param.name; });

// The demo firmware is made for the simulator's default device, so that the
// demo's download passes the type and version checks.
TEST(DemoFirmware, FitsTheSimulatorsDefaultDevice) {
  const Bytes rom = ReadFileBytes(FWS_DEMO_ROM);
  fw::FirmwareTrailer trailer;
  ASSERT_TRUE(fw::ReadTrailer(rom, trailer));
  const sim::Options defaults;
  EXPECT_EQ(trailer.TargetType, defaults.typeByte);
  EXPECT_EQ(trailer.TargetVersion, defaults.version);
  EXPECT_EQ(rom.size() % 1024, 7u);  // whole pages, then the trailer
  EXPECT_EQ(cli::InspectFile(FWS_DEMO_ROM, stdout, stderr), cli::kExitDone);
}

TEST_F(InspectTest, UnreadableFileAndUnknownExtension) {
  const Captured missing = InspectPath(folder / "absent.rom");
  EXPECT_EQ(missing.status, cli::kExitFile);
  EXPECT_TRUE(Contains(missing.err, "Ошибка: "));

  const Captured other = InspectBytes("notes.txt", Bytes{1, 2, 3});
  EXPECT_EQ(other.status, cli::kExitUsage);
  EXPECT_EQ(other.out, "");
}

}  // namespace
}  // namespace clitest
