// The service steps' files and tables without a device: the settings file,
// the restore plan's checks, the firmware trailer and
// the commit status texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "tests/support/GoldenSettings.h"
#include "tests/support/TempFolder.h"
#include "platform/Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ settings file

TEST(SettingsFile, VersionFirstThenImageScrambledByIndex) {
  Bytes image(5000);
  // A 5000-byte image is longer than the 4096-byte key, so the check at index i % 4096 also covers
  // the key wrapping around.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  const Bytes file = fw::BuildSettingsFile(0x4100, image);
  ASSERT_EQ(file.size(), image.size() + 2);
  // The version 0x4100 is stored little-endian ahead of the image: low byte 0x00, then 0x41.
  EXPECT_EQ(file[0], 0x00);
  EXPECT_EQ(file[1], 0x41);
  const auto& key = fw::SettingsKey();
  for (std::size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(file[2 + i], image[i] ^ key[i % 4096]) << i;
  }
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(file, content));
  EXPECT_EQ(content.version, 0x4100);
  EXPECT_EQ(content.image, image);
}

// The scrambling key is checked against a file made by an earlier build, not
// against the key the code makes now: a changed key or seed would pass every
// round trip and still leave every saved file unreadable.
TEST(SettingsFile, GoldenFileReadsAsItsDeviceAndIsWrittenAgainByteForByte) {
  const std::string text = fwtest::ReadBytes(FWS_GOLDEN_NSTR);
  const Bytes golden(text.begin(), text.end());
  // 4066 bytes is the 2-byte version plus a 4064-byte image, which is 127 rows of 32.
  ASSERT_EQ(golden.size(), 4066u);
  const Bytes image = fwtest::GoldenImage();

  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(golden, content));
  EXPECT_EQ(content.version, fwtest::kGoldenVersion);
  EXPECT_TRUE(content.image == image) << "the golden file no longer reads as the device it was made from";
  EXPECT_TRUE(fw::BuildSettingsFile(fwtest::kGoldenVersion, image) == golden)
      << "a backup of the same device no longer gives the same file";
}

TEST(SettingsFile, KeyIsNotTrivial) {
  // A key of zeros (or one repeated byte) would leave the settings readable.
  const auto& key = fw::SettingsKey();
  // Marks each byte value that occurs in the key; more than 200 of the 256 possible values must
  // appear.
  int distinct[256] = {};
  for (uint8_t b : key) distinct[b] = 1;
  int count = 0;
  for (int d : distinct) count += d;
  EXPECT_GT(count, 200);
}

TEST(SettingsFile, ShortFiles) {
  fw::SettingsFileContent content;
  EXPECT_FALSE(fw::ParseSettingsFile({}, content));
  EXPECT_FALSE(fw::ParseSettingsFile({0x00}, content));
  // Two bytes are the least a file can have: the version alone, read little-endian as 0x1234, with
  // an empty image.
  ASSERT_TRUE(fw::ParseSettingsFile({0x34, 0x12}, content));
  EXPECT_EQ(content.version, 0x1234);
  EXPECT_TRUE(content.image.empty());
}

// Restore takes the version word and the image; what a longer file carries
// after them changes nothing.
TEST(SettingsFile, BackupReadsOnlyUpToTheEndOfItsImage) {
  const std::string text = fwtest::ReadBytes(FWS_GOLDEN_NSTR);
  const Bytes golden(text.begin(), text.end());
  Bytes longer = golden;
  longer.insert(longer.end(), 3000, 0xA5);
  fw::SettingsFileContent expected, content;
  ASSERT_TRUE(fw::ParseSettingsBackup(golden, expected));
  ASSERT_TRUE(fw::ParseSettingsBackup(longer, content));
  EXPECT_EQ(content.version, expected.version);
  EXPECT_TRUE(content.image == expected.image);
  // The image stops at 127 times 32 bytes, so the 3000 appended 0xA5 bytes are reported as excess,
  // not read.
  EXPECT_EQ(content.image.size(), 127u * 32u);
  EXPECT_EQ(fw::SettingsFileExcess(longer), 3000u);
  EXPECT_EQ(fw::SettingsFileExcess(golden), 0u);
}

TEST(SettingsFile, NameFromDateAndTime) {
  // Dots, the space and the colon of the timestamp each become underscores, and .nstr is added.
  EXPECT_EQ(fw::SettingsFileName("2024.12.04 09:05"), "2024_12_04_09_05.nstr");
}

// ------------------------------------------------------------ restore plan

struct Record {
  uint16_t address, length;
};

// An image (or a device table) with the given layout and records; record data
// bytes are (k * 16 + j).
Bytes Table(const std::vector<Record>& records, std::size_t size, int count = -1) {
  Bytes t(size, 0);
  t[0] = static_cast<uint8_t>(count < 0 ? records.size() : count);
  t[1] = 9;
  for (std::size_t k = 1; k <= records.size(); ++k) {
    for (std::size_t j = 0; j < records[k - 1].length; ++j) {
      const std::size_t at = records[k - 1].address - 32u + j;
      // Addresses below 32 have no place in the image and get no data; bytes past size are cut, as
      // in the 50-byte tables.
      if (records[k - 1].address >= 32 && at < size) t[at] = static_cast<uint8_t>(k * 16 + j);
    }
  }
  // The entries last: in a device table the records' data may overlap them.
  for (std::size_t k = 1; k <= records.size() && 4 * k + 3 < size; ++k) {
    t[4 * k] = static_cast<uint8_t>(records[k - 1].address);
    t[4 * k + 1] = static_cast<uint8_t>(records[k - 1].address >> 8);
    t[4 * k + 2] = static_cast<uint8_t>(records[k - 1].length);
    t[4 * k + 3] = static_cast<uint8_t>(records[k - 1].length >> 8);
  }
  return t;
}

struct PlanCase {
  const char* name;
  Bytes image;
  Bytes device;
  // Expected plan: (device address, announced length, byte count) per record.
  std::vector<std::vector<int>> plan;
  // The expected refusal is a prefix of the message; rfind at position 0 returns 0 only when the
  // message starts with it.
  const char* refusalStart;  // empty: accepted
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanRestoreTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanRestoreTest, ChecksBeforeAnythingIsWritten) {
  const PlanCase& c = GetParam();
  std::vector<fw::RestoreRecord> plan;
  const std::optional<std::string> refusal = fw::PlanRestore(c.image, c.device, plan);
  // A nonempty refusalStart expects a refusal and an empty plan; an empty one expects acceptance.
  if (*c.refusalStart) {
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->rfind(c.refusalStart, 0), 0u) << *refusal;
    EXPECT_TRUE(plan.empty());
    return;
  }
  ASSERT_FALSE(refusal.has_value()) << *refusal;
  ASSERT_EQ(plan.size(), c.plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const fw::RestoreRecord& r = plan[i];
    EXPECT_EQ(r.index, static_cast<int>(i + 1));
    EXPECT_EQ(r.deviceAddress, c.plan[i][0]);
    EXPECT_EQ(r.deviceLength, c.plan[i][1]);
    ASSERT_EQ(r.bytes.size(), static_cast<std::size_t>(c.plan[i][2]));
    // The record's own bytes from the image, from its start.
    for (std::size_t j = 0; j < r.bytes.size(); ++j) ASSERT_EQ(r.bytes[j], uint8_t((i + 1) * 16 + j)) << j;
  }
}

constexpr char kFileDamaged[] = "Файл настроек повреждён";
constexpr char kDeviceDamaged[] = "Таблица настроек устройства повреждена";

INSTANTIATE_TEST_SUITE_P(
    Restore, PlanRestoreTest,
    ::testing::Values(
        PlanCase{"EqualRecords", Table({{48, 70}, {118, 36}}, 4064), Table({{48, 70}, {118, 36}}, 96),
                 {{48, 66, 66}, {118, 32, 32}}, ""},
        PlanCase{"LongerOnTheDevice", Table({{48, 40}}, 4064), Table({{200, 60}}, 96), {{200, 56, 36}}, ""},
        PlanCase{"ShorterOnTheDevice", Table({{48, 60}}, 4064), Table({{200, 40}}, 96), {{200, 36, 36}}, ""},
        PlanCase{"FewerRecordsInTheFile", Table({{48, 8}}, 4064), Table({{48, 8}, {56, 8}, {64, 8}}, 96),
                 {{48, 4, 4}}, ""},
        PlanCase{"NoRecordsOnTheDevice", Table({{48, 8}}, 4064), Table({}, 96), {}, ""},
        PlanCase{"LengthFourSendsNothing", Table({{48, 4}}, 4064), Table({{48, 4}}, 96), {{48, 0, 0}}, ""},
        PlanCase{"DeviceTableFull", Table({{48, 8}}, 4064),
                 Table(std::vector<Record>(23, Record{48, 8}), 96), {{48, 4, 4}}, ""},
        PlanCase{"FileRecordLengthBelow4", Table({{48, 3}}, 4064), Table({{48, 8}}, 96), {}, kFileDamaged},
        PlanCase{"DeviceRecordLengthBelow4", Table({{48, 8}}, 4064), Table({{48, 0}}, 96), {}, kDeviceDamaged},
        PlanCase{"FileAddressBelow32", Table({{31, 8}}, 4064), Table({{48, 8}}, 96), {}, kFileDamaged},
        PlanCase{"SentBytesPastTheImage", Table({{48, 40}}, 50), Table({{48, 60}}, 96), {}, kFileDamaged},
        // Only the bytes sent must be in the image, not the record's tail.
        PlanCase{"UnsentTailPastTheImage", Table({{48, 40}}, 50), Table({{48, 8}}, 96), {{48, 4, 4}}, ""},
        PlanCase{"SentBytesEndAtTheImageEnd", Table({{48, 40}}, 52), Table({{48, 60}}, 96), {{48, 56, 36}}, ""},
        PlanCase{"FileRecordEndsAtTheImageEnd", Table({{48, 40}}, 56), Table({{48, 8}}, 96), {{48, 4, 4}}, ""},
        // The device's count matters only through n, the smaller count.
        PlanCase{"DeviceCountBeyond23FileFewer", Table({{64, 8}, {72, 8}, {80, 8}, {88, 8}, {96, 8}}, 4064),
                 Table(std::vector<Record>(23, Record{48, 8}), 96, 30),
                 {{48, 4, 4}, {48, 4, 4}, {48, 4, 4}, {48, 4, 4}, {48, 4, 4}}, ""},
        PlanCase{"DeviceCountBeyond23FileEmpty", Table({}, 4064), Table({{48, 8}}, 96, 30), {}, ""},
        PlanCase{"BothCountsBeyond23", Table({{48, 8}}, 4064, 24), Table({{48, 8}}, 96, 24), {}, kDeviceDamaged},
        PlanCase{"ImageShorterThanItsTable", Table({{48, 8}}, 10, 5), Table({{48, 8}}, 96), {}, kFileDamaged},
        // Entries past n need not fit: one record used, five listed in 20 bytes.
        PlanCase{"UnusedFileEntriesPastTheImage", Table({{44, 8}}, 20, 5), Table({{48, 8}}, 96), {{48, 4, 4}}, ""},
        PlanCase{"UsedFileEntriesPastTheImage", Table({{44, 8}}, 20, 5), Table({{48, 8}}, 96, 5), {},
                 kFileDamaged},
        PlanCase{"EmptyImage", Bytes{}, Table({{48, 8}}, 96), {}, kFileDamaged}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- firmware file

TEST(FirmwareFile, TrailerIsTheLastSevenBytesLittleEndian) {
  Bytes image(3000, 0xEE);
  // Type 0x07, version bytes 0x00 0x41 giving 0x4100, and four base-address bytes read low first
  // giving 0x08003000.
  const Bytes trailer{0x07, 0x00, 0x41, 0x00, 0x30, 0x00, 0x08};
  std::copy(trailer.begin(), trailer.end(), image.end() - 7);
  fw::FirmwareTrailer t;
  ASSERT_TRUE(fw::ReadTrailer(image, t));
  EXPECT_EQ(t.TargetType, 0x07);
  EXPECT_EQ(t.TargetVersion, 0x4100);
  EXPECT_EQ(t.BaseAddress, 0x08003000u);
  // 3000 bytes hold two whole 1024-byte pages; the remainder is not counted.
  EXPECT_EQ(fw::PageCount(image.size()), 2u);

  fw::FirmwareTrailer exact;
  // Seven bytes are exactly one trailer and read; six or zero are too short.
  EXPECT_TRUE(fw::ReadTrailer(trailer, exact));
  EXPECT_EQ(exact.BaseAddress, 0x08003000u);
  EXPECT_FALSE(fw::ReadTrailer(Bytes(6, 0), exact));
  EXPECT_FALSE(fw::ReadTrailer(Bytes{}, exact));
}

TEST(FirmwareFile, PagesAreWholeOnes) {
  EXPECT_EQ(fw::PageCount(0), 0u);
  EXPECT_EQ(fw::PageCount(1023), 0u);
  EXPECT_EQ(fw::PageCount(3 * 1024), 3u);
  EXPECT_EQ(fw::PageCount(3 * 1024 + 7), 3u);
}

// ---------------------------------------------------------- boot commands

struct StatusCase {
  uint8_t a, b;
  const char* text;
};

TEST(BootLoaderClient, CommitStatusTextsInTheirOrder) {
  const StatusCase cases[] = {
      {0x00, 0, ""},
      {0x01, 0, "Низкое питание устройства(1)."},
      {0x03, 4, "Низкое питание устройства(1)."},
      {0x02, 1, "Ошибка стирания памяти программ."},
      {0x04, 0, ""},
      {0xFC, 1, "Ошибка адресации (1)."},
      {0x00, 2, "Ошибка адресации (2)."},
      {0x00, 3, "Сбой при записи."},
      {0x00, 4, "Сбой при записи(2)."},
      {0x00, 5, ""},
      {0x00, 255, ""},
  };
  // Each pair must decode to Written exactly when its expected text is empty, and the failure text
  // must match the table.
  for (const StatusCase& c : cases) {
    const fw::boot::CommitStatus status = fw::boot::DecodeCommitStatus(c.a, c.b);
    EXPECT_EQ(status == fw::boot::CommitStatus::Written, *c.text == '\0') << "A=" << int(c.a) << " B=" << int(c.b);
    EXPECT_EQ(fw::boot::CommitFailureText(status), c.text) << "A=" << int(c.a) << " B=" << int(c.b);
  }
}

TEST(BootLoaderClient, AcceptedVersions) {
  // Only the three listed versions are accepted; neighbours such as 0x4001 and 0x4200 are refused.
  for (uint16_t v : {0x4000, 0x4100, 0x5000}) EXPECT_TRUE(fw::boot::IsAcceptedVersion(v)) << v;
  for (uint16_t v : {0x0000, 0x4200, 0x4001, 0x5100, 0xFFFF}) EXPECT_FALSE(fw::boot::IsAcceptedVersion(v)) << v;
}

}  // namespace
