#pragma once
// The operator's file for a step: read once, through the step's own reader,
// unless the caller handed its bytes over already.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The operator's file through reader, unless its bytes were handed over
// already; a failure to read it is a file error (fw::FileException).
std::vector<uint8_t> LoadOperatorFile(const std::string& path, const std::optional<std::vector<uint8_t>>& given,
                                      std::vector<uint8_t> (*reader)(const std::string&));

}  // namespace fw
