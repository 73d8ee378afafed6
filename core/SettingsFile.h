#pragma once
// The settings file (.nstr): the device's version word (2 bytes, LE, plain),
// then the settings image XORed with SettingsKey. And the record table (FAT)
// that begins every settings image.
//
// SettingsKey is part of the file format: files written by any earlier build
// must still open, so its content must never change.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

constexpr std::size_t kSettingsKeySize = 4096;
const std::array<uint8_t, kSettingsKeySize>& SettingsKey();

// XOR with SettingsKey by image index; applying it twice gives the input back.
std::vector<uint8_t> ScrambleImage(const std::vector<uint8_t>& image);

std::vector<uint8_t> BuildSettingsFile(uint16_t version, const std::vector<uint8_t>& image);

struct SettingsFileContent {
  uint16_t version = 0;
  std::vector<uint8_t> image;  // unscrambled
};
// What a backup writes: the version word and a whole settings image (blocks
// 1..127 of 32 bytes). Bytes of a longer file after that are not part of the
// image.
constexpr std::size_t kSettingsFileSize = 2 + 127 * 32;

// False when the file is too short to hold its version word.
bool ParseSettingsFile(const std::vector<uint8_t>& file, SettingsFileContent& out);
// As ParseSettingsFile for a file an operator hands to restore: the image is
// what follows the version word up to kSettingsFileSize; anything after it
// is ignored.
bool ParseSettingsBackup(const std::vector<uint8_t>& file, SettingsFileContent& out);

// Bytes of file after its image, which restore ignores.
std::size_t SettingsFileExcess(const std::vector<uint8_t>& file);

// A file of any length up to this is read (a tool may append its own notes to
// a backup); larger ones are refused before they are read into memory.
constexpr std::size_t kMaxSettingsFileSize = 1u << 20;

// The whole settings file, read once: a regular file of at most
// kMaxSettingsFileSize bytes. Throws fw::Exception with the operator's text.
std::vector<uint8_t> ReadSettingsFile(const std::string& path);

// The file filter of the settings dialog.
inline constexpr char kSettingsFileFilter[] = "Файлы настроек (*.nstr)|*.nstr";

// "2024.12.04 09:05" -> "2024_12_04_09_05.nstr"
std::string SettingsFileName(const std::string& dateTimeText);
// The name itself when taken(name) is false, else the first of
// "<stem>_2.nstr", "<stem>_3.nstr", ... that is not taken: a second backup in
// the same minute gets a name of its own instead of replacing the first.
std::string UnusedSettingsFileName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// One entry of a record table.
struct SettingsRecord {
  uint16_t address = 0;  // settings address where the record starts
  uint16_t length = 0;   // bytes; the last 4 are never transferred
};

// Largest record count that the device's table (blocks 1..3, 96 bytes) describes.
constexpr int kDeviceTableSize = 96;
constexpr int kMaxDeviceRecords = kDeviceTableSize / 4 - 1;  // 23

// A checked plan for writing a settings image into a device: the records that
// restore writes, with the bytes each carries. Built before anything is sent.
struct RestoreRecord {
  int index = 0;             // k, from 1
  uint16_t deviceAddress = 0;
  uint16_t deviceLength = 0; // announced to commands 12 and 7 (device length - 4)
  std::vector<uint8_t> bytes;  // count bytes from the image
};

// Checks what restore sends against both tables and the image, and lists the
// n = min(file count, device count) records it writes. Entries past n and
// the never-sent tail of a record are not looked at. Returns the operator's
// reason for refusing (then the plan is empty and nothing may be written),
// or nothing when the plan holds what restore writes.
std::optional<std::string> PlanRestore(const std::vector<uint8_t>& image, const std::vector<uint8_t>& deviceTable,
                        std::vector<RestoreRecord>& plan);

}  // namespace fw
