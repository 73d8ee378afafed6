#include "link/FrameReader.h"

#include <algorithm>

#include "link/LinkStrings.h"
#include "platform/Exception.h"

namespace fw {

namespace {

// Tick counts are 32-bit and wrap; the signed difference keeps a deadline
// that lies across the wrap in the future.
bool IsPast(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

// How long to block before the next poll: until one tick past the deadline
// (so that the poll after it sees T > D), at most one slice.
uint32_t WaitSlice(uint32_t now, uint32_t deadline, uint32_t slice) {
  const uint32_t left = deadline - now + 1;
  return left < slice ? left : slice;
}

}  // namespace

uint32_t CharacterTimeUs(const platform::LineSettings& line) {
  if (line.BaudRate == 0) return 0;
  // Half bits, so that 1.5 stop bits count exactly.
  uint64_t halfBits = 2u * (1u + line.ByteSize) + (line.Parity != platform::kNoParity ? 2u : 0u);
  switch (line.StopBits) {
    case platform::kOneAndHalfStopBits: halfBits += 3; break;
    case platform::kTwoStopBits: halfBits += 4; break;
    default: halfBits += 2; break;
  }
  return static_cast<uint32_t>(halfBits * 1000000u / (2u * line.BaudRate));
}

std::size_t FrameReader::Receive(uint8_t* frame, const FrameRules& rules) {
  received_ = 0;
  abandoned_ = false;
  if (rules.characterUs != characterUs_) {
    characterUs_ = rules.characterUs;
    pacedLooks_ = 0;
  }
  const std::size_t head = rules.wideLength ? 2 : 1;

  uint32_t now = clock_.NowMs();
  const uint32_t deadline = now + rules.firstByteMs;
  // Bytes known to be on their way are already crossing a line that keeps
  // its pace: waiting for the first of them would cost a wake-up of its own.
  // The nap ends one character before the last of them is due.
  bool blind = false;
  if (pacedLooks_ >= kPacedLooks && rules.promised >= 2 && characterUs_ > 0) {
    const uint64_t nowUs = clock_.NowUs();
    const uint64_t since = rules.promisedFromUs != 0 && rules.promisedFromUs <= nowUs ? nowUs - rules.promisedFromUs : 0;
    const uint64_t whole = static_cast<uint64_t>(rules.promised - 1) * characterUs_;
    const uint64_t rest = whole > since ? whole - since : 0;
    const uint64_t nap = std::min<uint64_t>(
        {rest, static_cast<uint64_t>(rules.sliceMs) * 1000u, static_cast<uint64_t>(rules.firstByteMs) * 1000u});
    if (nap > 0) clock_.NapUs(static_cast<uint32_t>(nap));
    // What the nap finds says nothing of the pace: the bytes may have been
    // in before the moment it counts from.
    blind = nap > 0;
    now = clock_.NowMs();
  }
  // A frame already there says nothing of the line's pace: only one whose
  // first byte was waited for is looked at (see NoteFirstLook).
  std::size_t got = serial_.Read(Port(), frame, head, 0);
  const bool waited = got == 0;
  // A silent line ends the receive by its own deadline, whatever `abandoned`
  // says: only a frame under way is cut short.
  for (;;) {
    if (got == 0) got = serial_.Read(Port(), frame, head, WaitSlice(now, deadline, rules.sliceMs));
    now = clock_.NowMs();
    Pump();
    if (got > 0) {
      received_ = got;
      if (firstByte) firstByte(now);
      break;
    }
    if (IsPast(now, deadline)) throw Exception(LoadStr(kTextNoLink));
  }

  std::size_t length = 0;  // 0 until the length bytes are in
  uint32_t byteDeadline = now + rules.byteTimeoutMs;
  for (;;) {
    if (length == 0 && received_ >= head) {
      length = rules.wideLength ? static_cast<std::size_t>(frame[0] | (frame[1] << 8)) : frame[0];
      const std::size_t shortest = rules.wideLength ? 7 : (rules.shortHeader ? 4 : 6);
      if (length < shortest) throw Exception(LoadStr(kTextNoLink));
      if (length > rules.capacity) throw Exception(LoadStr(kTextReplyTooLong));
      // What has come with the length is taken at once; how much that is
      // tells whether the line keeps its pace.
      received_ += serial_.Read(Port(), frame + received_, length - received_, 0);
      if (waited && !blind) NoteFirstLook(length);
      if (received_ < length) NapFor(length - received_, now, byteDeadline, rules);
    }
    const std::size_t want = (length == 0 ? head : length) - received_;
    if (want == 0) break;
    now = clock_.NowMs();
    const std::size_t got = serial_.Read(Port(), frame + received_, want, WaitSlice(now, byteDeadline, rules.sliceMs));
    now = clock_.NowMs();
    Pump();
    if (got > 0) {
      received_ += got;
      byteDeadline = now + rules.byteTimeoutMs;
      if (length != 0 && received_ < length) NapFor(length - received_, now, byteDeadline, rules);
      continue;
    }
    if (abandoned && abandoned()) {
      abandoned_ = true;
      throw Exception(LoadStr(kTextNoLink));
    }
    if (IsPast(now, byteDeadline)) throw Exception(LoadStr(kTextByteTimeout));
  }
  return length;
}

void FrameReader::NoteFirstLook(std::size_t length) {
  // Frames of a few bytes say nothing of the pace: they are whole a moment
  // after their first byte on any line.
  if (characterUs_ == 0 || length < 4) return;
  const bool atLinePace = received_ + 1 < length;
  pacedLooks_ = atLinePace ? std::min(pacedLooks_ + 1, kPacedLooks) : 0;
}

void FrameReader::NapFor(std::size_t rest, uint32_t now, uint32_t byteDeadline, const FrameRules& rules) {
  // With two bytes to come, a nap for the first saves nothing: the wait for
  // the last is a wake-up of its own either way.
  if (pacedLooks_ < kPacedLooks || rest < 3 || characterUs_ == 0 || IsPast(now, byteDeadline)) return;
  // Wake for the last byte itself: a nap reckoned to it would end late by
  // however long the wake-up takes. Never past a slice (the window's
  // messages) nor the byte deadline, so which frames pass and which time out
  // stays the same.
  const uint64_t untilDeadlineUs = static_cast<uint64_t>(byteDeadline - now) * 1000u;
  const uint64_t nap = std::min<uint64_t>({static_cast<uint64_t>(rest - 1) * characterUs_,
                                           static_cast<uint64_t>(rules.sliceMs) * 1000u, untilDeadlineUs});
  if (nap > 0) clock_.NapUs(static_cast<uint32_t>(nap));
}

}  // namespace fw
