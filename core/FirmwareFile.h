#pragma once
// The firmware file (.rom): whole 1024-byte pages from its start, and a 7-byte
// trailer at its end: type byte, version word, base address (little-endian).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/FirmwareTrailer.h"

namespace fw {

// Whole pages that a download sends; bytes after the last whole page are not sent.
std::size_t PageCount(std::size_t imageSize);

// The program memory of the largest microcontroller of the device's family.
// A firmware file holds at most this many bytes of whole pages; what is
// longer cannot be an image for this device (a disk image, a video, a sparse
// file of gigabytes) and is refused before it is read into memory.
constexpr std::size_t kMaxProgramMemory = std::size_t{1} << 20;
// The largest firmware file: whole pages that fill the program memory, and a
// tail shorter than a page (where the trailer may sit).
constexpr std::size_t kMaxFirmwareFileSize = kMaxProgramMemory + 1024 - 1;

inline constexpr char kFirmwareTooShort[] =
    "Файл прошивки слишком короткий: в нём нет 7 байт с типом, версией МК и адресом.";
inline constexpr char kFirmwareWithoutPage[] =
    "В файле прошивки нет ни одной целой страницы по 1024 байт: загружать нечего.";

// The whole firmware file, read once: a regular file of at most
// kMaxFirmwareFileSize bytes. Throws fw::Exception with the operator's text.
std::vector<uint8_t> ReadFirmwareFile(const std::string& path);
// Why the file cannot be downloaded (no trailer, or not one whole page to
// send); nothing when it can.
std::optional<std::string> FirmwareProblem(const std::vector<uint8_t>& file);

// The file filter of the firmware dialog.
inline constexpr char kFirmwareFileFilter[] = "Файлы прошивок (*.rom)|*.rom";

}  // namespace fw
