#include "core/FirmwareFile.h"

#include "core/BootLoaderClient.h"
#include "platform/FileSystem.h"

namespace fw {

static_assert(kMaxFirmwareFileSize == kMaxProgramMemory + boot::kPageSize - 1, "a tail shorter than one page");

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
