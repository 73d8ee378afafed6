// The firmware file's trailer and page count, for any file content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/FirmwareFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  fw::FirmwareTrailer trailer;
  const bool ok = fw::ReadTrailer(image, trailer);
  if (ok != (size >= fw::kTrailerSize)) std::abort();
  if (ok) {
    const uint8_t* t = data + size - fw::kTrailerSize;
    if (trailer.TargetType != t[0]) std::abort();
    if (trailer.TargetVersion != (t[1] | (t[2] << 8))) std::abort();
    const uint32_t base = t[3] | (t[4] << 8) | (t[5] << 16) | (static_cast<uint32_t>(t[6]) << 24);
    if (trailer.BaseAddress != base) std::abort();
  }
  // The pages sent never reach past the file's end.
  const std::size_t pages = fw::PageCount(size);
  if (pages * 1024 > size || (pages + 1) * 1024 <= size) std::abort();
  return 0;
}
