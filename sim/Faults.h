#pragma once
// Faults: the line and device failures the simulator can be told to stage,
// how they are written on its command line, and which request each one hits.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
  NoReply,       // the request is swallowed
  BadChecksum,   // the reply's last byte is off by one
  Busy,          // status byte 255 instead of the answer
  CutShort,      // only the first half of the reply is sent
  Garbage,       // stray bytes come before the reply
  HangUp,        // the line hangs up (pty closed and reopened after a while)
  CommitStatus,  // commit answers with statusA / statusB below
  Babble,        // a frame announcing 255 bytes instead of the reply, its bytes one every 30-50 ms
  Trickle,       // no reply; from then on a stray byte every 30-50 ms, for good
  Slow,          // the reply whole and right, its bytes gapMs apart
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  int command = -1;      // command code it applies to; -1: any
  int fromRequest = 1;   // 1-based count of matching requests where it starts
  int count = 1;         // how many matching requests in a row it hits; 0: all from then on
  uint8_t statusA = 0;   // CommitStatus only
  uint8_t statusB = 0;
  int pauseMs = 0;       // HangUp only: how long the line stays dead; 0: about 200 ms
  int gapMs = 30;        // Slow only: from the start of one reply byte to the next
};

// Parses "kind[:cmd=N][:at=N][:count=N][:a=N][:b=N][:pause=MS][:gap=MS]", e.g. "busy:cmd=5:at=10:count=2".
// Kinds: noreply, checksum, busy, cut, garbage, hangup, status, babble,
// trickle, slow. Numbers may be
// written as 0x hex. "status" without cmd= applies to command 20. Throws
// std::invalid_argument on bad text.
//
// A request "matches" a fault when it is addressed to the device, has a good
// checksum, is heard while the device is powered, and carries the fault's
// command (or any command). Every fault counts its own matches; when several
// faults hit the same request, the first in the list wins. NoReply, Busy and
// HangUp requests are not carried out; the others are, and only the reply is
// spoilt. A CommitStatus with A bit 0 or 1 set, or B of 1 to 4, leaves the
// page uncommitted. HangUp closes both sides of the pseudo-terminal, so the
// program's reads end, and about 200 ms later (pause=MS) opens a new one: its
// slave path differs, PortPath() and `linkPath` follow it, the memories stay.
// Babble and Trickle bytes go out slowly beside the normal traffic: requests
// are still heard, echoed and answered meanwhile. A Slow reply (a radio
// bridge, a slow converter, busy firmware) goes out the same way, gap= ms
// from one byte to the next; a request heard before it is out ends it, as
// a device that starts on the new request would.
Fault ParseFault(const std::string& text);

// The faults of one run with their own count of matching requests.
class Faults {
 public:
  explicit Faults(std::vector<Fault> faults);
  // Counts `command` for every fault it matches and returns the first fault
  // whose range it falls in; nullptr when none.
  const Fault* Match(uint8_t command);

 private:
  std::vector<Fault> faults_;
  std::vector<int> hits_;
};

// The kind's name as ParseFault reads it, for the log.
const char* FaultKindName(FaultKind kind);

}  // namespace sim
