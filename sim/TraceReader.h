#pragma once
// TraceReader: a wire trace (fwservice's --trace file) read back as what one
// station's device did: each request the program wrote, and the bytes that
// came back after it, when. The format is the one link/WireTrace.h writes;
// the simulator reads it on its own, as the program's peer.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// Bytes the device side sent (a reply, an echo, stray or late bytes), due
// `afterMs` after the request they followed.
struct TracedBytes {
  uint32_t afterMs = 0;
  std::vector<uint8_t> bytes;
};

// One request of the trace and what followed it until the next one. Silence
// (a time-out) is simply no bytes.
struct TracedExchange {
  std::size_t line = 0;  // 1-based line of the request in the file
  uint32_t atMs = 0;     // the request's time on the program's clock
  std::vector<uint8_t> request;
  std::vector<TracedBytes> answers;  // by afterMs
  bool echoed = false;               // the line gave the request back
};

struct TraceFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TraceReader {
 public:
  // Reads the whole trace. Throws TraceFormatError naming the line of a
  // record it cannot read. Lines of kinds it does not know are passed over,
  // so that a later trace replays as far as this reader understands it.
  explicit TraceReader(std::istream& in);

  // The stations in the order they first appear.
  const std::vector<std::string>& Stations() const { return stations_; }

  // The exchanges of one station; `station` empty: the only one there is.
  // Throws TraceFormatError for an unknown station, or an empty name when
  // the trace has several (the message lists them).
  std::vector<TracedExchange> Exchanges(const std::string& station) const;

 private:
  struct Record {
    std::size_t line;
    uint32_t ms;
    std::string station;
    std::string kind;
    std::vector<uint8_t> bytes;
    bool hasFirstByte;
    uint32_t firstByteMs;
  };
  std::vector<Record> records_;
  std::vector<std::string> stations_;
};

}  // namespace sim
