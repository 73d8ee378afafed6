/*
 * Builds request frames and speaks for the program on the simulator's pseudo-terminal, using raw
 * POSIX calls. The constructor opens the path non-blocking in raw mode and drops anything already
 * queued. Write and Read wait with poll instead of blocking, and Read works against a monotonic
 * deadline. ReadUntilQuiet and ReadFrame are built on Read. A failed write or read sets hungUp_,
 * after which every Read returns at once.
 */
#include "PtyClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace simtest {

namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// L is the whole frame's length, checksum included, and the checksum makes all bytes sum to zero
// modulo 256. Example: address 0xF4, command 1, no data gives 06 F4 01 00 01, which sums to 0xFC,
// so the checksum is 0x04.
Bytes MakeRequest(uint8_t address, uint8_t command, const Bytes& data) {
  Bytes f(5 + data.size());
  f[0] = static_cast<uint8_t>(data.size() + 6);
  f[1] = address;
  f[2] = 0x01;
  f[3] = 0x00;
  f[4] = command;
  std::copy(data.begin(), data.end(), f.begin() + 5);
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  // Negating an unsigned value wraps, so its low byte is the two's complement of the sum.
  f.push_back(static_cast<uint8_t>(-sum));
  return f;
}

// Low byte first: 0x1234 becomes 34 12, and PutLong(0x08000000) becomes 00 00 00 08.
void PutWord(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLong(Bytes& b, uint32_t v) {
  PutWord(b, static_cast<uint16_t>(v));
  PutWord(b, static_cast<uint16_t>(v >> 16));
}

PtyClient::PtyClient(const std::string& path) {
  // Non-blocking, so a stalled line never hangs a test; Write and Read wait with poll instead.
  // When the open fails, fd_ stays negative and Write and Read do nothing.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios t{};
  if (tcgetattr(fd_, &t) == 0) {
    // Raw mode stops echo, line editing and CR/LF translation, any of which would change binary
    // frames.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  tcflush(fd_, TCIOFLUSH);
}

PtyClient::~PtyClient() {
  if (fd_ >= 0) close(fd_);
}

void PtyClient::Write(const Bytes& bytes) {
  size_t done = 0;
  // Partial writes advance `done`; EAGAIN or EINTR waits up to 100 ms for room, and a zero return
  // or any other error marks the line hung up and drops the rest.
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      hungUp_ = true;
      return;
    }
  }
}

Bytes PtyClient::Read(size_t n, int timeoutMs) {
  Bytes out;
  const int64_t deadline = NowMs() + timeoutMs;
  while (fd_ >= 0 && out.size() < n && !hungUp_) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or error only loops back to the deadline check.
    int r = poll(&p, 1, static_cast<int>(left));
    if (r <= 0) continue;
    uint8_t buf[512];
    // Capped at what is still wanted, so the result never exceeds n.
    ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) {
      out.insert(out.end(), buf, buf + got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      hungUp_ = true;
    }
  }
  return out;
}

Bytes PtyClient::ReadUntilQuiet(int quietMs) {
  Bytes out;
  while (true) {
    // Read always waits out quietMs unless 4096 bytes arrive, so this ends only after a whole
    // quiet window, or at once on a hung-up line.
    Bytes more = Read(4096, quietMs);
    if (more.empty()) return out;
    out.insert(out.end(), more.begin(), more.end());
  }
}

Bytes PtyClient::ReadFrame(int timeoutMs) {
  Bytes f = Read(1, timeoutMs);
  if (f.empty() || f[0] < 2) return f;
  // f[0] is the total length, so 0x09 asks for 8 more bytes; each of the two reads gets its own
  // timeout.
  Bytes rest = Read(f[0] - 1u, timeoutMs);
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

}  // namespace simtest
