#include "core/FirmwareFile.h"

#include "core/BootLoaderClient.h"
#include "platform/FileSystem.h"

namespace fw {

static_assert(kMaxFirmwareFileSize == kMaxProgramMemory + boot::kPageSize - 1, "a tail shorter than one page");

bool ReadTrailer(const std::vector<uint8_t>& image, FirmwareTrailer& out) {
  if (image.size() < kTrailerSize) return false;
  const uint8_t* t = image.data() + image.size() - kTrailerSize;
  out.TargetType = t[0];
  out.TargetVersion = static_cast<uint16_t>(t[1] | (t[2] << 8));
  out.BaseAddress = static_cast<uint32_t>(t[3]) | (static_cast<uint32_t>(t[4]) << 8) |
                    (static_cast<uint32_t>(t[5]) << 16) | (static_cast<uint32_t>(t[6]) << 24);
  return true;
}

std::size_t PageCount(std::size_t imageSize) { return imageSize / boot::kPageSize; }

std::vector<uint8_t> ReadFirmwareFile(const std::string& path) {
  return platform::ReadWholeFile(path, kMaxFirmwareFileSize);
}

std::optional<std::string> FirmwareProblem(const std::vector<uint8_t>& file) {
  if (file.size() < kTrailerSize) return std::string(kFirmwareTooShort);
  // Without a page the download would write nothing but the settings-reset
  // marker and still tell the operator that the firmware was loaded.
  if (PageCount(file.size()) == 0) return std::string(kFirmwareWithoutPage);
  return std::nullopt;
}

}  // namespace fw
