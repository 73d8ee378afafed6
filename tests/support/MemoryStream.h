#pragma once
// A stdio stream whose text a test reads back at any moment, as the console
// tool's streams are handed to its parts. A temporary file stands behind it:
// open_memstream is Linux's only. Not std::tmpfile: Windows' C runtime makes
// that file in the drive's root, which an ordinary account may not write.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace fwtest {

class MemoryStream {
 public:
  MemoryStream() {
    static std::atomic<unsigned> serial{0};
    const std::string name = "fws-stream-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++serial);
    path_ = std::filesystem::temp_directory_path() / name;
    stream_ = std::fopen(path_.string().c_str(), "w+b");
  }
  ~MemoryStream() {
    if (stream_) std::fclose(stream_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* get() const { return stream_; }
  // Everything written so far; writing goes on at the end afterwards.
  std::string Text() const {
    if (!stream_) return "<no stream>";
    std::fflush(stream_);
    std::string text;
    std::rewind(stream_);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) text.append(buffer, got);
    std::fseek(stream_, 0, SEEK_END);
    return text;
  }

 private:
  std::filesystem::path path_;
  std::FILE* stream_ = nullptr;
};

}  // namespace fwtest
