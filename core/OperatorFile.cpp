// The operator's file for a step, with every read failure made a file error.
#include "core/OperatorFile.h"

#include "platform/Exception.h"

namespace fw {

std::vector<uint8_t> LoadOperatorFile(const std::string& path, const std::optional<std::vector<uint8_t>>& given,
                                      std::vector<uint8_t> (*reader)(const std::string&)) {
  if (given) return *given;
  try {
    return reader(path);
  } catch (const FileException&) {
    throw;
  } catch (const Exception& e) {
    throw FileException(e.Message());
  }
}

}  // namespace fw
