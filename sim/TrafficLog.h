#pragma once
// TrafficLog: the simulator's trace on stderr, one line per request, reply,
// dropped or stray byte run, in hex; silent unless the run asked for it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class TrafficLog {
 public:
  explicit TrafficLog(bool enabled) : enabled_(enabled) {}
  bool Enabled() const { return enabled_; }
  // `dir`: ">" request, "<" reply, "~" stray byte, "x" dropped.
  void Note(const char* dir, const uint8_t* bytes, size_t n, const std::string& note = {}) const;

 private:
  bool enabled_;
};

}  // namespace sim
