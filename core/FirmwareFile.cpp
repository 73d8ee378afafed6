#include "core/FirmwareFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/BootLoaderClient.h"
#include "util/Exception.h"
#include "util/Helpers.h"

namespace fw {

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

std::vector<uint8_t> LoadWholeFile(const std::string& path) {
  // A folder opens like a file and fails only on the first read.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Exception("Не могу открыть файл " + path + ": " + SystemErrorText(EISDIR));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Exception("Не могу открыть файл " + path + ": " + SystemErrorText(errno));
  }
  std::vector<uint8_t> data;
  try {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    throw Exception("Ошибка чтения файла " + path + ".");
  }
  if (in.bad()) throw Exception("Ошибка чтения файла " + path + ".");
  return data;
}

}  // namespace fw
