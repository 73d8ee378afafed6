#pragma once
// FrameReader: takes one frame off the line, whatever form it comes in. The
// serial layer only waits for bytes up to a time-out it is given; every rule
// about how long a frame may take, and the pace a line keeps, is here, once
// for every OS.
//
// A frame is its length (one byte, or two low first in the wide form), then
// the rest of the bytes that length counts. The reader takes exactly the
// frame's bytes and never more: whatever follows it stays in the driver for
// the next receive, and a purge of the port drops it with everything else.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Clock.h"
#include "platform/SerialApi.h"

namespace fw {

// One character on the line (start, data, parity and stop bits) at the
// rate and format given, in µs; 0 for a rate of 0.
uint32_t CharacterTimeUs(const platform::LineSettings& line);

// How one frame is to be received.
struct FrameRules {
  bool wideLength = false;   // two length bytes, low first; shortest frame 7
  bool shortHeader = false;  // no header word: shortest frame 4, else 6
  // From the call to the first byte; the poll just past it still counts.
  uint32_t firstByteMs = 1000;
  // From one byte's arrival to the next: a slow device is a good one, however
  // long its whole frame takes.
  uint32_t byteTimeoutMs = 200;
  // Longest single wait in the OS, so that window messages keep running.
  uint32_t sliceMs = 10;
  // CharacterTimeUs of the line; 0: the pace is not known, and bytes are
  // waited for as they come.
  uint32_t characterUs = 0;
  // Room at the destination: a longer frame is refused before it is read.
  std::size_t capacity = 0;
  // Bytes of the frame known to be on their way before its first one is in
  // (the request being read back, or right after it the shortest reply): on
  // a line that keeps its pace the reader naps while they cross it instead
  // of waking for the first. 0: nothing known.
  std::size_t promised = 0;
  // When they began to cross the line (Clock::NowUs: the request handed to
  // the driver, the echo's last byte taken); the nap counts from there, so
  // that the work since does not lengthen it. 0: from the call.
  uint64_t promisedFromUs = 0;
};

class FrameReader {
 public:
  FrameReader(platform::SerialApi& serial, platform::Clock& clock) : serial_(serial), clock_(clock) {}

  // Asked before every read: window messages that run in between may have
  // closed the port, which then reads as silence. Unset: no port.
  std::function<platform::PortHandle()> port;
  // Runs at every wake-up (the window's messages).
  std::function<void()> pump;
  // Asked at every wake-up after the frame's first byte that brought
  // nothing: true ends the receive at once as no link (see Abandoned()).
  std::function<bool()> abandoned;
  // Told the moment the frame's first byte is in.
  std::function<void(uint32_t nowMs)> firstByte;

  // Reads one frame into `frame` (room for rules.capacity bytes) and returns
  // its length. Raises fw::Exception with the operator's text: no link (no
  // first byte by its deadline, a length below the shortest frame, or a stop
  // request), reply too long (a length past the capacity), byte time-out (a
  // byte later than byteTimeoutMs after the one before).
  std::size_t Receive(uint8_t* frame, const FrameRules& rules);

  // Bytes of the last frame that came, also after a failure: what a trace
  // shows of a frame that never completed.
  std::size_t Received() const { return received_; }
  // The last receive was ended by `abandoned`.
  bool Abandoned() const { return abandoned_; }

 private:
  // A frame whose first look finds most of it still on its way (at the
  // line's pace) counts one; one found whole or nearly so starts the count
  // afresh. From kPacedLooks on, the reader naps while a frame crosses the
  // line, so that a frame costs a few wake-ups instead of one a byte; a line
  // faster than its rate (the device's own USB port, most USB adapters)
  // never gets that far, and is never slowed to its nominal rate.
  static constexpr int kPacedLooks = 8;

  platform::PortHandle Port() const { return port ? port() : platform::kInvalidHandle; }
  void Pump() const {
    if (pump) pump();
  }
  // Called for a frame whose first byte was waited for, once what came with
  // its length is taken: a frame already there when the reader came to it,
  // or found after a nap, says nothing of the pace.
  void NoteFirstLook(std::size_t length);
  void NapFor(std::size_t rest, uint32_t now, uint32_t byteDeadline, const FrameRules& rules);

  platform::SerialApi& serial_;
  platform::Clock& clock_;
  std::size_t received_ = 0;
  bool abandoned_ = false;
  int pacedLooks_ = 0;
  uint32_t characterUs_ = 0;  // of the frames counted in pacedLooks_
};

}  // namespace fw
