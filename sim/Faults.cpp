// Faults: reading a fault from its command-line form, and counting the
// requests each one matches.
#include "sim/Faults.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace sim {

const char* FaultKindName(FaultKind k) {
  switch (k) {
    case FaultKind::NoReply: return "noreply";
    case FaultKind::BadChecksum: return "checksum";
    case FaultKind::Busy: return "busy";
    case FaultKind::CutShort: return "cut";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::HangUp: return "hangup";
    case FaultKind::CommitStatus: return "status";
    case FaultKind::Babble: return "babble";
    case FaultKind::Trickle: return "trickle";
    case FaultKind::Slow: return "slow";
  }
  // Reached only for a value that is none of the ten enumerators, since every case above returns.
  return "?";
}

Fault ParseFault(const std::string& text) {
  auto fail = [&](const std::string& why) {
    throw std::invalid_argument("fault \"" + text + "\": " + why);
  };
  // Splits at every colon and keeps empty pieces, so "busy::at=2" or "busy:" leave an empty part
  // that fails the key=value check; empty text still gives one part and fails as an unknown kind.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  Fault f;
  const std::string& kind = parts[0];
  if (kind == "noreply") f.kind = FaultKind::NoReply;
  else if (kind == "checksum") f.kind = FaultKind::BadChecksum;
  else if (kind == "busy") f.kind = FaultKind::Busy;
  else if (kind == "cut") f.kind = FaultKind::CutShort;
  else if (kind == "garbage") f.kind = FaultKind::Garbage;
  else if (kind == "hangup") f.kind = FaultKind::HangUp;
  else if (kind == "status") f.kind = FaultKind::CommitStatus;
  else if (kind == "babble") f.kind = FaultKind::Babble;
  else if (kind == "trickle") f.kind = FaultKind::Trickle;
  else if (kind == "slow") f.kind = FaultKind::Slow;
  else fail("unknown kind");

  bool commandGiven = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    size_t eq = p.find('=');
    // Refuses a piece with no '=', an empty key or an empty value; the last check is also what
    // makes value[0] below readable.
    if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) fail("expected key=value in \"" + p + "\"");
    std::string key = p.substr(0, eq);
    std::string value = p.substr(eq + 1);
    // strtoul would skip leading spaces and accept a sign, negating a '-' value, so these are
    // refused before it is called.
    if (value[0] == '-' || value[0] == '+' || std::isspace(static_cast<unsigned char>(value[0])))
      fail("bad number \"" + value + "\"");
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x" as hex and a leading 0 as octal: "0x10" gives 16, "010" gives 8.
    unsigned long n = std::strtoul(value.c_str(), &end, 0);
    // The cap at 0x7FFFFFFF keeps every cast to int below non-negative; errno catches values too
    // big for unsigned long, and *end catches trailing text such as "5ms".
    if (errno != 0 || end == value.c_str() || *end != '\0' || n > 0x7FFFFFFF) fail("bad number \"" + value + "\"");
    if (key == "cmd") {
      if (n > 255) fail("command above 255");
      f.command = static_cast<int>(n);
      commandGiven = true;
    } else if (key == "at") {
      if (n < 1) fail("at= counts from 1");
      f.fromRequest = static_cast<int>(n);
    } else if (key == "count") {
      f.count = static_cast<int>(n);
    } else if (key == "pause") {
      if (f.kind != FaultKind::HangUp) fail("pause= belongs to hangup");
      f.pauseMs = static_cast<int>(n);
    } else if (key == "gap") {
      if (f.kind != FaultKind::Slow) fail("gap= belongs to slow");
      if (n > 60000) fail("gap above 60000 ms");
      f.gapMs = static_cast<int>(n);
    } else if (key == "a" || key == "b") {
      if (n > 255) fail("status above 255");
      (key == "a" ? f.statusA : f.statusB) = static_cast<uint8_t>(n);
    } else {
      fail("unknown key \"" + key + "\"");
    }
  }
  // commandGiven, not the value of f.command, tells whether cmd= was written, so "status:cmd=0"
  // keeps command 0.
  if (f.kind == FaultKind::CommitStatus && !commandGiven) f.command = 20;
  return f;
}

Faults::Faults(std::vector<Fault> faults) : faults_(std::move(faults)), hits_(faults_.size(), 0) {}

const Fault* Faults::Match(uint8_t command) {
  const Fault* hit = nullptr;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    if (f.command >= 0 && f.command != command) continue;
    // Every fault whose command fits counts this request, even when an earlier fault has already
    // won it. With at=3:count=2 the counts 3 and 4 fall in range (3 >= 3 and 4 < 5); count 5 does
    // not.
    const int n = ++hits_[i];
    const bool inRange = n >= f.fromRequest && (f.count == 0 || n < f.fromRequest + f.count);
    // Only the first fault in range is kept, so the earlier one on the command line wins.
    if (inRange && !hit) hit = &f;
  }
  return hit;
}

}  // namespace sim
