#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Paths are UTF-8 texts, as the program's own are
// on every OS, and are joined with the OS's separator.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/FileSystem.h"

namespace fwtest {

// The file system's path for a UTF-8 path text: on Windows a narrow path
// would be read in the ANSI code page, which has no room for Cyrillic.
inline std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }
inline std::string Utf8Of(const std::filesystem::path& path) { return path.u8string(); }

class TempFolder {
 public:
  // A random name that nobody has taken: create_directory fails for an
  // existing one, so two tests never share a folder. A prefix with Cyrillic
  // letters puts every path under the folder beyond the ANSI code page.
  explicit TempFolder(const std::string& prefix = "fw-test-") {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char number[16];
      std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(seed()));
      const std::filesystem::path candidate = base / FsPath(prefix + number);
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        path_ = Utf8Of(candidate);
        return;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(FsPath(path_), ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // A path under the folder; '/' inside name separates folders on every OS.
  std::string operator/(const std::string& name) const {
    std::string native = name;
    for (char& c : native)
      if (c == '/') c = kSeparator;
    return platform::JoinPath(path_, native);
  }

 private:
  static constexpr char kSeparator = std::filesystem::path::preferred_separator;
  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fwtest
