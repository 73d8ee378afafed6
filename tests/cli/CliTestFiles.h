/*
 * Builds and moves the byte files the tests feed the tool: whole-file binary reads and writes
 * through FsPath, little-endian 16-bit words in a buffer, and firmware files made of a patterned
 * body and a trailer. The functions share no state, and each write truncates its target.
 */
#pragma once
// Files and folders for the command-line tool's tests.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace clitest {

using Bytes = std::vector<uint8_t>;

using fwtest::TempFolder;

// A file that cannot be opened gives an empty vector, because the stream's buffer then reports end
// of file at once.
inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(fwtest::FsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(fwtest::FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(fwtest::FsPath(path), std::ios::binary | std::ios::trunc);
  out << text;
}

// Low byte first: 0x4100 at 0 gives b[0]=0x00 and b[1]=0x41. There is no bounds check, so at+1
// must lie inside b.
inline void PutWordAt(Bytes& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t WordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The settings image of a settings memory (blocks 1..127).
inline Bytes ImageOf(const std::array<uint8_t, 4096>& memory) { return Bytes(memory.begin() + 32, memory.end()); }

// A firmware file: pages of a pattern, then the trailer.
inline Bytes MakeFirmware(std::size_t bodySize, uint8_t type, uint16_t version, uint32_t base) {
  Bytes file(bodySize);
  // The pattern wraps at 256: byte 20 is 20*13+5 = 265, stored as 9.
  for (std::size_t i = 0; i < bodySize; ++i) file[i] = static_cast<uint8_t>(i * 13 + 5);
  // The trailer is seven bytes: the type, the version low byte then high byte, then the base in
  // four bytes, low first.
  file.push_back(type);
  file.push_back(static_cast<uint8_t>(version));
  file.push_back(static_cast<uint8_t>(version >> 8));
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(base >> (8 * i)));
  return file;
}

}  // namespace clitest
