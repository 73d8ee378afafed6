// LinePacing: the device's writes timed as a real line would carry them.
#include "sim/LinePacing.h"

#include <cstdio>

namespace sim {

namespace {
constexpr int kWriteStallMs = 100;  // nobody reads the slave: drop the rest
}  // namespace

LinePacing::LinePacing(uint32_t baud, const TrafficLog& log, const std::atomic<bool>& stopping)
    : baud_(baud), log_(log), stopping_(stopping) {}

int64_t LinePacing::ByteNs() const { return baud_ ? static_cast<int64_t>(11) * 1000000000 / baud_ : 0; }

void LinePacing::EmitAt(DeviceLine& line, const uint8_t* bytes, size_t n, int64_t firstDue) {
  const int64_t byteNs = ByteNs();
  size_t i = 0;
  while (i < n && !stopping_ && line.Up()) {
    size_t chunk = n - i;
    if (byteNs) {
      SleepUntil(firstDue + static_cast<int64_t>(i) * byteNs);
      chunk = 1;
    }
    const long w = line.Write(bytes + i, chunk, kWriteStallMs);
    if (w > 0) {
      i += static_cast<size_t>(w);
    } else {
      if (w == 0 && log_.Enabled()) std::fprintf(stderr, "! %zu bytes dropped: nobody reads the port\n", n - i);
      return;
    }
  }
}

void LinePacing::StartBabble(uint8_t address) {
  StartSlow();
  slowOut_.push_back(0xFF);
  slowOut_.push_back(address);
  for (int i = 2; i < 255; ++i) slowOut_.push_back(NextNoise());
}

void LinePacing::StartTrickle() {
  StartSlow();
  trickling_ = true;
}

void LinePacing::StartSlowReply(const uint8_t* bytes, size_t n, int gapMs) {
  replyOut_.assign(bytes, bytes + n);
  replyGapNs_ = static_cast<int64_t>(gapMs) * 1000000;
  replyDueNs_ = NowNs();
}

int64_t LinePacing::SlowDueNs() const {
  const bool stray = trickling_ || !slowOut_.empty();
  if (replyOut_.empty()) return slowDueNs_;
  return stray && slowDueNs_ < replyDueNs_ ? slowDueNs_ : replyDueNs_;
}

void LinePacing::EmitSlowDue(DeviceLine& line) {
  while (!replyOut_.empty() && !stopping_ && line.Up() && NowNs() >= replyDueNs_) {
    const uint8_t byte = replyOut_.front();
    replyOut_.pop_front();
    // Unlike a stray byte, a reply byte waits for a reader like any other
    // reply does.
    if (line.Write(&byte, 1, kWriteStallMs) <= 0) {
      replyOut_.clear();
      break;
    }
    log_.Note("<", &byte, 1, "slow");
    // Each gap counts from when the byte was due, so a late wake-up does not
    // lengthen the gaps that follow.
    replyDueNs_ += replyGapNs_;
  }
  while ((trickling_ || !slowOut_.empty()) && !stopping_ && line.Up() && NowNs() >= slowDueNs_) {
    uint8_t byte = 0;
    if (!slowOut_.empty()) {
      byte = slowOut_.front();
      slowOut_.pop_front();
    } else {
      byte = NextNoise();
    }
    // A stray byte nobody takes at once is lost, as on a real line.
    line.Write(&byte, 1, 0);
    log_.Note("~", &byte, 1);
    slowDueNs_ = NowNs() + NextSlowGapNs();
  }
}

uint8_t LinePacing::NextNoise() {
  noiseState_ = noiseState_ * 1103515245u + 12345u;
  return static_cast<uint8_t>(noiseState_ >> 24);
}

int64_t LinePacing::NextSlowGapNs() { return (30 + NextNoise() % 21) * int64_t{1000000}; }

void LinePacing::StartSlow() {
  if (!SlowPending()) slowDueNs_ = NowNs() + NextSlowGapNs();
}

}  // namespace sim
