// LinePeer on Linux: the slave of the pseudo-terminal the line made.
#include "LinePeer.h"

#include "PtyClient.h"

namespace simtest {

namespace {

// Wraps a PtyClient opened on the given path; Write and Read pass straight through to it, and
// IsOpen lets Open turn away a path that did not open.
class SlavePeer final : public LinePeer {
 public:
  explicit SlavePeer(const std::string& path) : client_(path) {}
  bool IsOpen() const { return client_.IsOpen(); }
  void Write(const std::vector<uint8_t>& bytes) override { client_.Write(bytes); }
  std::vector<uint8_t> Read(size_t n, int timeoutMs) override { return client_.Read(n, timeoutMs); }

 private:
  PtyClient client_;
};

}  // namespace

// The device end needs nothing set here, so it gets default options.
sim::Options LinePeer::DeviceOptions() { return sim::Options{}; }

std::unique_ptr<LinePeer> LinePeer::Open(const std::string& deviceName) {
  auto peer = std::make_unique<SlavePeer>(deviceName);
  // A peer whose client failed to open is dropped, and the caller gets null instead.
  if (!peer->IsOpen()) return nullptr;
  return peer;
}

}  // namespace simtest
