#pragma once
// BenchFiles: the few file chores of a benchmark run — images and texts
// written whole, device memories read back, a scratch folder per run.
// Each throws std::runtime_error when the file system refuses.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// A new folder under $TMPDIR (else /tmp).
std::string MakeTempFolder();

}  // namespace bench
