#pragma once
// fwservice-sim: a boot loader on a serial line (a pseudo-terminal on Linux,
// a COM port on Windows; see DeviceLine).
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

#include "sim/Options.h"

namespace sim {

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the line and starts answering. Throws std::runtime_error.
  void Start();
  void Stop();
  // Path of the slave side: the "serial port" the program opens (on Windows
  // the COM port served, whose peer the program opens).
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
