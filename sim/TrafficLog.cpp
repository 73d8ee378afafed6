// TrafficLog: bytes written out as hex for the trace.
#include "sim/TrafficLog.h"

#include <cstdio>

namespace sim {

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

}  // namespace

void TrafficLog::Note(const char* dir, const uint8_t* bytes, size_t n, const std::string& note) const {
  if (!enabled_) return;
  std::fprintf(stderr, "%s %s%s%s\n", dir, Hex(bytes, n).c_str(), note.empty() ? "" : "  ", note.c_str());
}

}  // namespace sim
