#pragma once
// The program's side of the simulator's line, done with plain POSIX calls so
// the simulator is checked without the link library in between.
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// A request in the normal frame form: L, address, header word 01 00,
// command, data, checksum.
Bytes MakeRequest(uint8_t address, uint8_t command, const Bytes& data = {});

// Little-endian pieces for request data.
void PutWord(Bytes& b, uint16_t v);
void PutLong(Bytes& b, uint32_t v);

class PtyClient {
 public:
  explicit PtyClient(const std::string& path);
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // True once a read saw the line hang up (end of file or EIO).
  bool HungUp() const { return hungUp_; }

  void Write(const Bytes& bytes);
  // Up to n bytes; fewer when timeoutMs pass first or the line hangs up.
  Bytes Read(size_t n, int timeoutMs);
  // Everything that arrives until quietMs pass without a byte.
  Bytes ReadUntilQuiet(int quietMs);
  // One frame by its length byte; empty or short on timeout.
  Bytes ReadFrame(int timeoutMs);

 private:
  int fd_ = -1;
  bool hungUp_ = false;
};

}  // namespace simtest
