// The settings file and the record tables: parsing any file, and planning a
// restore from any image against any device table. Every record of a plan
// carries bytes of its own record in the image and nothing else, with the
// device's address and length; and the file format round-trips.
//
// Input: byte 0 and 1 give the device table's length (at most 96 is what a
// device sends; longer and shorter ones are tried too), then the table, then
// the settings file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SettingsFile.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t tableSize = (data[0] | (data[1] << 8)) % 512;
  data += 2;
  size -= 2;
  if (tableSize > size) tableSize = size;
  const std::vector<uint8_t> deviceTable(data, data + tableSize);
  const std::vector<uint8_t> file(data + tableSize, data + size);

  fw::SettingsFileContent content;
  const bool parsed = fw::ParseSettingsFile(file, content);
  Require(parsed == (file.size() >= 2));
  if (!parsed) return 0;
  Require(content.image.size() == file.size() - 2);
  Require(fw::BuildSettingsFile(content.version, content.image) == file);

  std::vector<fw::RestoreRecord> plan;
  if (fw::PlanRestore(content.image, deviceTable, plan)) return 0;
  int index = 0;
  for (const fw::RestoreRecord& r : plan) {
    Require(r.index > index);
    index = r.index;
    const std::size_t k = static_cast<std::size_t>(r.index);
    // The entries the plan was made from, in both tables.
    const std::size_t fileAddress = content.image.at(4 * k) | (content.image.at(4 * k + 1) << 8);
    const std::size_t fileLength = content.image.at(4 * k + 2) | (content.image.at(4 * k + 3) << 8);
    Require(4 * k + 3 < deviceTable.size());
    const std::size_t deviceAddress = deviceTable.at(4 * k) | (deviceTable.at(4 * k + 1) << 8);
    const std::size_t deviceLength = deviceTable.at(4 * k + 2) | (deviceTable.at(4 * k + 3) << 8);
    // The device's table says where the record goes, the file's where its
    // bytes are; the bytes sent are the file's, never past either record.
    Require(r.deviceAddress == deviceAddress);
    Require(r.deviceLength + 4u == deviceLength);
    Require(r.bytes.size() + 4 <= fileLength && r.bytes.size() + 4 <= deviceLength);
    Require(fileAddress >= 32 && fileAddress - 32 + r.bytes.size() <= content.image.size());
    Require(std::equal(r.bytes.begin(), r.bytes.end(), content.image.begin() + (fileAddress - 32)));
  }
  return 0;
}
