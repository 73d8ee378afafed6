#pragma once
// `inspect`: what a download or a restore would make of a file, without a
// device. The checks are the steps' own (trailer, accepted versions, the
// restore plan); nothing here decides differently from them.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/SettingsFile.h"
#include "cli/CommandLine.h"

namespace cli {

// Restore's plan for an image written into a device of the same layout whose
// records are long enough for the file's: restore's own checks of the file's
// side, with the bytes each record would carry. Nothing when the file's
// structure holds; otherwise restore's refusal. An image without its layout
// byte matches no such device: restore's refusal for another layout.
std::optional<std::string> PlanForFile(const std::vector<uint8_t>& image, std::vector<fw::RestoreRecord>& plan);

// Facts to out; a refusal as "Ошибка: <text>" to err.
ExitStatus InspectFirmware(const std::string& name, const std::vector<uint8_t>& file, std::FILE* out,
                           std::FILE* err);
ExitStatus InspectSettings(const std::string& name, const std::vector<uint8_t>& file, std::FILE* out,
                           std::FILE* err);
// By the extension (.rom, .nstr, any letter case); another extension is a
// usage error, an unreadable file a file error.
ExitStatus InspectFile(const std::string& path, std::FILE* out, std::FILE* err);

// The texts the download step shows for these two refusals, and restore's
// text for a file whose record layout is not the device's.
extern const char kFirmwareTooShort[];
extern const char kFirmwareNotForDevice[];
extern const char kLayoutMismatch[];

}  // namespace cli
