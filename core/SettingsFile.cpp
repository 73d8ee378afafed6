/*
 * Turns a settings image into the .nstr file and back, and checks a restore before anything is
 * sent. The file is the version word in plain bytes, then the image XORed with a key built once
 * from a fixed generator. Reading a backup keeps at most kSettingsFileSize bytes and reports the
 * rest as excess. PlanRestore checks the image's record table against the device's table and
 * copies each record's bytes, so the restore step only sends a plan that has passed every check.
 */
#include "core/SettingsFile.h"

#include <algorithm>

#include "platform/FileSystem.h"

namespace fw {

namespace {

std::array<uint8_t, kSettingsKeySize> MakeKey() {
  // A fixed pseudo-random sequence (xorshift32 from a fixed seed). The table
  // is generated rather than listed, but the generator and seed are frozen:
  // changing either would make every saved settings file unreadable.
  std::array<uint8_t, kSettingsKeySize> key{};
  uint32_t x = 0x4B56F4A5u;
  for (auto& b : key) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each key byte is the top byte of the generator's state after one xorshift round.
    b = static_cast<uint8_t>(x >> 24);
  }
  return key;
}

// Little-endian: the bytes 0x34, 0x12 at `at` give 0x1234. The caller must make sure at + 1 is
// inside v.
uint16_t Word(const std::vector<uint8_t>& v, std::size_t at) {
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}

}  // namespace

const std::array<uint8_t, kSettingsKeySize>& SettingsKey() {
  // Built on first use and then shared; C++11 makes this static's initialization happen once, even
  // with several threads.
  static const std::array<uint8_t, kSettingsKeySize> key = MakeKey();
  return key;
}

std::vector<uint8_t> ScrambleImage(const std::vector<uint8_t>& image) {
  const auto& key = SettingsKey();
  std::vector<uint8_t> out(image.size());
  // The key repeats every kSettingsKeySize bytes: image byte 4097 is XORed with key byte 1.
  for (std::size_t i = 0; i < image.size(); ++i) out[i] = image[i] ^ key[i % kSettingsKeySize];
  return out;
}

std::vector<uint8_t> BuildSettingsFile(uint16_t version, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file;
  file.reserve(image.size() + 2);
  // Low byte first, to match Word, which ParseSettingsFile uses to read it back.
  file.push_back(static_cast<uint8_t>(version & 0xFF));
  file.push_back(static_cast<uint8_t>(version >> 8));
  const std::vector<uint8_t> scrambled = ScrambleImage(image);
  file.insert(file.end(), scrambled.begin(), scrambled.end());
  return file;
}

bool ParseSettingsFile(const std::vector<uint8_t>& file, SettingsFileContent& out) {
  // A file of exactly 2 bytes parses to its version and an empty image.
  if (file.size() < 2) return false;
  out.version = Word(file, 0);
  out.image = ScrambleImage(std::vector<uint8_t>(file.begin() + 2, file.end()));
  return true;
}

bool ParseSettingsBackup(const std::vector<uint8_t>& file, SettingsFileContent& out) {
  // A 5000-byte file is cut to the first 4066 bytes (2 + 127 * 32); shorter files are taken whole.
  const std::size_t end = std::min(file.size(), kSettingsFileSize);
  return ParseSettingsFile(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end)), out);
}

std::size_t SettingsFileExcess(const std::vector<uint8_t>& file) {
  return file.size() > kSettingsFileSize ? file.size() - kSettingsFileSize : 0;
}

std::string SettingsFileName(const std::string& dateTimeText) {
  std::string name = dateTimeText;
  for (char& c : name) {
    if (c == '.' || c == ':' || c == ' ') c = '_';
  }
  return name + ".nstr";
}

std::string UnusedSettingsFileName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  const std::size_t dot = name.rfind('.');
  // A dot at index 0, or one followed by a '/', is not an extension: "dir.v/name" becomes
  // "dir.v/name_2".
  const bool hasExtension = dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  // Stops only when taken gives false for a candidate, so taken must become false for some n.
  for (int n = 2;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + extension;
    if (!taken(candidate)) return candidate;
  }
}

std::vector<uint8_t> ReadSettingsFile(const std::string& path) {
  return platform::ReadWholeFile(path, kMaxSettingsFileSize);
}

std::optional<std::string> PlanRestore(const std::vector<uint8_t>& image, const std::vector<uint8_t>& deviceTable,
                                       std::vector<RestoreRecord>& plan) {
  plan.clear();
  if (image.size() < 4) return "Файл настроек повреждён: в нём нет таблицы записей.";
  if (deviceTable.size() < 4) return "Таблица настроек устройства повреждена: она не прочитана целиком.";
  // The first byte of each table is its record count. Entry k (from 1) takes bytes 4k..4k+3:
  // address word, then length word.
  const int fileCount = image[0];
  const int deviceCount = deviceTable[0];
  // Only the n entries that are used must be there; a longer table on either
  // side does not stop a restore of fewer records.
  const int n = fileCount < deviceCount ? fileCount : deviceCount;
  // Entry 0 plus n entries: for n = 3 the table needs 16 bytes.
  const std::size_t tableBytes = static_cast<std::size_t>(4 * (n + 1));
  if (image.size() < tableBytes) return "Файл настроек повреждён: таблица записей длиннее самого файла.";
  if (n > kMaxDeviceRecords || deviceTable.size() < tableBytes) {
    return "Таблица настроек устройства повреждена: число записей " + std::to_string(deviceCount) +
           " больше " + std::to_string(kMaxDeviceRecords) + ".";
  }
  std::vector<RestoreRecord> records;
  for (int k = 1; k <= n; ++k) {
    const uint16_t fileAddress = Word(image, 4 * k);
    const uint16_t fileLength = Word(image, 4 * k + 2);
    const uint16_t deviceAddress = Word(deviceTable, 4 * k);
    const uint16_t deviceLength = Word(deviceTable, 4 * k + 2);
    const std::string which = " запись " + std::to_string(k);
    if (fileLength < 4) return "Файл настроек повреждён:" + which + " короче 4 байт.";
    if (deviceLength < 4) return "Таблица настроек устройства повреждена:" + which + " короче 4 байт.";
    if (fileAddress < 32) return "Файл настроек повреждён:" + which + " начинается раньше адреса 32.";
    // Image index 0 holds settings address 32, so address 40 is image offset 8.
    const std::size_t offset = fileAddress - 32u;
    // What is sent must be in the image; the record's unsent tail may not be.
    const std::size_t count = (fileLength < deviceLength ? fileLength : deviceLength) - 4u;
    if (offset + count > image.size()) return "Файл настроек повреждён:" + which + " выходит за конец файла.";
    RestoreRecord record;
    record.index = k;
    record.deviceAddress = deviceAddress;
    record.deviceLength = static_cast<uint16_t>(deviceLength - 4);
    record.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                        image.begin() + static_cast<std::ptrdiff_t>(offset + count));
    records.push_back(std::move(record));
  }
  // The plan is filled only here, so every refusal above leaves it as cleared at the start.
  plan = std::move(records);
  return std::nullopt;
}

}  // namespace fw
