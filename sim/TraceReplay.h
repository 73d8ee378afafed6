#pragma once
// TraceReplay: a device that answers as a traced one did. Serves the same
// line as the Simulator (DeviceLine); for each request that matches the
// trace's next one it sends back what the trace saw after it — replies,
// echoes, stray and late bytes, or silence — at the recorded delays.
//
// The first request that differs (other bytes, or one past the trace's end)
// is reported on stderr at once: its number in the trace, the trace's time
// and line, the bytes expected and the bytes received. From then on the
// request and every later one go to a plain simulated device (the
// Simulator's boot loader with its default identity and blank memories; the
// line keeps echoing if the trace shows echoes) or, with `strict`, nothing
// is answered any more.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sim/Options.h"
#include "sim/TraceReader.h"

namespace sim {

struct ReplayOptions {
  std::string station;  // empty: the trace's only one
  bool strict = false;  // stop answering at the first difference
  double speed = 1.0;   // delays are divided by it
};

class TraceReplay {
 public:
  // `line` says which line to serve (on Windows its port, on Linux a
  // --link path) and whether to log; its device options are not used.
  TraceReplay(std::vector<TracedExchange> exchanges, Options line, ReplayOptions replay);
  ~TraceReplay();
  TraceReplay(const TraceReplay&) = delete;
  TraceReplay& operator=(const TraceReplay&) = delete;

  // Opens the line and starts answering. Throws std::runtime_error.
  void Start();
  void Stop();
  std::string PortPath() const;

  // A request differed from the trace.
  bool Diverged() const;
  // Every whole request taken off the line, in order (matched, differing
  // and those answered by the plain device alike).
  std::vector<Frame> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the trace at `path` and picks `station`'s exchanges. Throws
// TraceFormatError, or std::runtime_error when the file cannot be read.
std::vector<TracedExchange> ReadTraceFile(const std::string& path, const std::string& station);

}  // namespace sim
