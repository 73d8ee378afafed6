// LinePeer on Windows: the other COM port of the pair, opened as a device
// end too (both ends of a pair are plain COM ports).
#include "LinePeer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "sim/DeviceLine.h"
#include "sim/LineClock.h"

namespace simtest {

namespace {

// Gives an empty string for an unset variable, so an unset port name shows up as an empty
// portName.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class PairPeer final : public LinePeer {
 public:
  explicit PairPeer(std::unique_ptr<sim::DeviceLine> line) : line_(std::move(line)) {}
  // Loops because the line may take fewer bytes than asked. A zero or negative result (nothing
  // within the 1000 ms given, or a failure) ends the write quietly, and the remaining bytes are
  // never sent.
  void Write(const std::vector<uint8_t>& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const long w = line_->Write(bytes.data() + done, bytes.size() - done, 1000);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  std::vector<uint8_t> Read(size_t n, int timeoutMs) override {
    std::vector<uint8_t> out;
    // The deadline is absolute and in nanoseconds, so it holds across several waits.
    const int64_t until = sim::NowNs() + int64_t{timeoutMs} * 1000000;
    while (out.size() < n) {
      // Time left is worked out again on each pass and rounded down to milliseconds. With a 200 ms
      // timeout and 150 ms used, Wait gets 50; under 1 ms left counts as timed out.
      const int64_t left = (until - sim::NowNs()) / 1000000;
      if (left <= 0 || line_->Wait(static_cast<int>(left)) != sim::DeviceLine::Ready::kData) break;
      uint8_t buf[512];
      // Takes at most 512 bytes a pass, and never more than are still wanted.
      const size_t got = line_->Read(buf, std::min(sizeof buf, n - out.size()));
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  std::unique_ptr<sim::DeviceLine> line_;
};

}  // namespace

sim::Options LinePeer::DeviceOptions() {
  sim::Options o;
  o.portName = Variable("FWS_TEST_DEVICE_PORT");
  return o;
}

// The device name is ignored: the program's end of the pair comes from FWS_TEST_PROGRAM_PORT.
std::unique_ptr<LinePeer> LinePeer::Open(const std::string&) {
  // This flag is never set; being static, it lasts as long as the process.
  static const std::atomic<bool> stopping{false};
  sim::Options o;
  o.portName = Variable("FWS_TEST_PROGRAM_PORT");
  try {
    return std::make_unique<PairPeer>(sim::OpenDeviceLine(o, stopping));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace simtest
