#pragma once
// LinePacing: how the device's bytes go onto its line — at the
// line's byte rate when a baud rate is set, and the slow stray bytes of a
// babbling or trickling line, one every 30-50 ms beside the normal traffic.
// Used by the serving thread only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/DeviceLine.h"
#include "sim/LineClock.h"
#include "sim/TrafficLog.h"

namespace sim {

class LinePacing {
 public:
  // `baud` 0: no pacing. Every write gives up once `stopping` is set.
  LinePacing(uint32_t baud, const TrafficLog& log, const std::atomic<bool>& stopping);

  // One byte's time on the line (8N2, 11 bits); 0 without pacing.
  int64_t ByteNs() const;

  // Writes bytes to the program; with pacing, byte i leaves no earlier than
  // firstDue + i byte times (each byte is due when it has crossed the line).
  void EmitAt(DeviceLine& line, const uint8_t* bytes, size_t n, int64_t firstDue);

  // Babble: a frame announcing 255 bytes for `address`, its bytes sent slowly.
  void StartBabble(uint8_t address);
  // Trickle: stray bytes, slowly, for good.
  void StartTrickle();
  // A whole reply whose bytes leave gapMs apart, the first at once; it
  // replaces one still on its way.
  void StartSlowReply(const uint8_t* bytes, size_t n, int gapMs);
  // A slow reply not yet out is given up (the device heard a new request).
  void DropSlowReply() { replyOut_.clear(); }
  bool SlowPending() const { return trickling_ || !slowOut_.empty() || !replyOut_.empty(); }
  int64_t SlowDueNs() const;
  // Sends the slow bytes that are due, one at a time.
  void EmitSlowDue(DeviceLine& line);

 private:
  uint8_t NextNoise();
  int64_t NextSlowGapNs();
  void StartSlow();

  const uint32_t baud_;
  const TrafficLog& log_;
  const std::atomic<bool>& stopping_;
  // Bytes that go out one every 30-50 ms (Babble), and whether stray bytes
  // follow them for good (Trickle).
  std::deque<uint8_t> slowOut_;
  bool trickling_ = false;
  int64_t slowDueNs_ = 0;
  // A slow reply's bytes, its fixed gap, and when the next one is due.
  std::deque<uint8_t> replyOut_;
  int64_t replyGapNs_ = 0;
  int64_t replyDueNs_ = 0;
  uint32_t noiseState_ = 0x2545F491u;
};

}  // namespace sim
