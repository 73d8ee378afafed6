#pragma once
// A stdio stream whose text a test reads back at any moment, as the console
// tool's streams are handed to its parts. A temporary file stands behind it:
// open_memstream is Linux's only, and a stream over functions on Windows
// hands its bytes over on a thread of its own, not by the time fflush returns.
#include <cstdio>
#include <string>

namespace fwtest {

class MemoryStream {
 public:
  MemoryStream() : stream_(std::tmpfile()) {}
  ~MemoryStream() {
    if (stream_) std::fclose(stream_);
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
  std::FILE* stream_;
};

}  // namespace fwtest
