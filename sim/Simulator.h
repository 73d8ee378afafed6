#pragma once
// fwservice-sim: a boot loader on a pseudo-terminal.
//
// Answers frames exactly as the device's boot loader does (normal frame form:
// L, address, header word, command/status, data, checksum). The main dialect is
// the one at address 244 (identity, chunks, commits, settings memory);
// the library loaders' dialects at 240, 241 and 252 are selected by `address`.
// Runs on a thread of its own, so a test can hold one in-process; the
// fwservice-sim executable wraps it.
//
// Answers: status 0 with the command's data; status 1 and no data for a
// command the dialect does not know; status 2 and no data for a request whose
// data do not fit the command (wrong size, chunk index out of range, settings
// block 128 or above, a piece past the 4096-byte buffer). Any address other
// than 240, 241 and 252 speaks the main dialect. Requests are taken apart by
// their length byte; a length below 6 (so also 0, the 256-byte form, which no
// command here needs) or a bad checksum costs one byte and parsing resumes at
// the next; a partial frame followed by 100 ms of silence is dropped the same
// way. Frames for another address are skipped whole, silently.
//
// Power: with `waitForPowerOn` nothing is answered before PowerOn(); after
// that the first `powerCyclePolls` identity polls (and anything else sent
// meanwhile) go unanswered too. The echo belongs to the line, not the device,
// so it keeps coming while the device is silent.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  int command = -1;      // command code it applies to; -1: any
  int fromRequest = 1;   // 1-based count of matching requests where it starts
  int count = 1;         // how many matching requests in a row it hits; 0: all from then on
  uint8_t statusA = 0;   // CommitStatus only
  uint8_t statusB = 0;
  int pauseMs = 0;       // HangUp only: how long the line stays dead; 0: about 200 ms
};

// Parses "kind[:cmd=N][:at=N][:count=N][:a=N][:b=N][:pause=MS]", e.g. "busy:cmd=5:at=10:count=2".
// Kinds: noreply, checksum, busy, cut, garbage, hangup, status, babble,
// trickle. Numbers may be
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
// are still heard, echoed and answered meanwhile.
Fault ParseFault(const std::string& text);

struct Options {
  int address = 244;            // 244 main; 240, 241, 252 library dialects
  bool echo = false;            // echo every request first, as an RS485 line does
  uint32_t baud = 0;            // pace bytes at this line rate (8N2, 11 bits); 0: no pacing
  uint8_t typeByte = 0x01;      // identity reply: type byte
  uint16_t version = 0x4100;    // identity reply: version word
  uint16_t chipType = 663;      // dialect 240: type code in the identity reply
  std::array<uint8_t, 6> headerBytes{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}};  // dialect 241
  int powerCyclePolls = 0;      // stay silent until this many identity polls passed
  int replugPauseMs = 0;        // > 0: the first identity poll unplugs the device (as a
                                // hang-up) and it comes back after this many ms
  bool waitForPowerOn = false;  // stay silent until PowerOn() (stdin line in the executable)
  std::string settingsIn;       // settings memory (4096 bytes) loaded from here
  std::vector<Fault> faults;
  std::string linkPath;         // when set: a symlink to the slave, kept current across
                                // hang-ups; made by Start(), removed by Stop()
  bool log = false;             // each request and reply in hex on stderr
  // Notes every open of the slave by anyone else and every change of its
  // line settings (see LineEvents); the pseudo-terminal Start() made only.
  bool watchLine = false;
};

// One request as received (the frame's bytes, echo not included).
using Frame = std::vector<uint8_t>;

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and starts answering. Throws std::runtime_error.
  void Start();
  void Stop();
  // Path of the slave side: the "serial port" the program opens.
  std::string PortPath() const;

  void PowerOn();  // ends the silent power-cycle wait

  // Inspection, safe while running.
  // Every request with a good checksum addressed to the device, answered or not.
  std::vector<Frame> Requests() const;
  // Committed program pages: address -> 1024 bytes (4096 in dialect 252, block
  // sizes of the chip table in 240, 1536 in 241).
  std::map<uint32_t, std::vector<uint8_t>> ProgramMemory() const;
  std::array<uint8_t, 4096> SettingsMemory() const;
  void SetSettingsMemory(const std::array<uint8_t, 4096>& memory);
  bool Erased() const;  // dialect 240 saw command 2
  // With watchLine: "open" for each opening of the port by a program, and
  // "line" for each change of its rate or character format, in order.
  std::vector<std::string> LineEvents() const;

  // Files: settings memory as 4096 raw bytes; program memory as a flat image
  // from the lowest committed address (gaps 0xFF; where pages overlap the
  // higher address wins). An image spanning more than 64 MiB is refused.
  bool SaveSettings(const std::string& path) const;
  bool SaveProgram(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A settings memory with a record table for demos and tests: block 0 blank,
// blocks 1.. hold the table (count, layout) and `records` records of the
// given lengths, filled with a recognisable pattern.
// Block 0 and unused space are 0xFF. Records follow the table in order; byte j
// of record k (1-based) is (seed + 16 * k + j) mod 256. Throws
// std::invalid_argument when more than 255 records or they do not fit.
std::array<uint8_t, 4096> MakeSettingsMemory(uint8_t layout, const std::vector<uint16_t>& recordLengths,
                                             uint8_t seed = 1);

}  // namespace sim
