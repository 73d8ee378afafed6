/*
 * Ports live in a map from number to state, and open handles in a map from handle to port number.
 * Received bytes wait in a queue ordered by virtual arrival time. Write logs and records each
 * frame, then queues its echo and the scripted device's reply. Read takes bytes whose time has
 * come, moving the FakeClock forward to the next arrival or by the whole timeout. Separate
 * counters for reads and writes end the process through StopRunaway once they pass their budgets.
 */
#include "tests/support/FakeSerialApi.h"

#include <algorithm>


namespace fwtest {

namespace {

// A handle is its port number plus one of these bases. PortOf and OpenPortNumber read any handle
// below kProbeBase as a read/write handle.
constexpr std::intptr_t kAccessBase = 100;
constexpr std::intptr_t kProbeBase = 200;

std::string Com(int n) { return "COM" + std::to_string(n); }

// The first byte becomes the length of the whole frame, checksum included. Then the checksum over
// everything, length byte too, is appended. A request with no data is 5 bytes, so it gets length
// 6.
Frame Finished(Frame frame) {
  frame[0] = static_cast<uint8_t>((frame.size() + 1) & 0xFF);
  frame.push_back(ZeroSumByte(frame));
  return frame;
}

}  // namespace

void FakeSerialApi::SetPort(int n, PortState state, const std::string& device) {
  Port& port = ports_[n];
  port.state = state;
  // With no device name given, port 3 is described as /dev/ttyFAKE3.
  port.device = device.empty() ? "/dev/ttyFAKE" + std::to_string(n) : device;
}

PortState FakeSerialApi::StateOf(int n) const {
  auto it = ports_.find(n);
  return it == ports_.end() ? PortState::Absent : it->second.state;
}

// Each byte arrives one gap after the one before: atMs 10, three bytes and gap 2 give arrivals at
// 10, 12 and 14.
void FakeSerialApi::ScheduleBytes(uint32_t atMs, const Frame& bytes, uint32_t gapMs) {
  uint32_t at = atMs;
  for (uint8_t byte : bytes) {
    // Keep the queue ordered by arrival; equal times stay in insertion order.
    auto pos = std::upper_bound(rx_.begin(), rx_.end(), at, [this](uint32_t t, const Arrival& a) {
      const uint32_t now = clock_.NowMs();
      // Times are compared as signed offsets from now, so the order holds across the 32-bit wrap.
      // With now at 0xFFFFFFF0, a byte at 5 (offset 21) sorts after one at 0xFFFFFFF8 (offset 8).
      return static_cast<int32_t>(t - now) < static_cast<int32_t>(a.atMs - now);
    });
    rx_.insert(pos, Arrival{at, byte});
    at += gapMs;
  }
}

std::vector<std::string> FakeSerialApi::EventNames() const {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.what);
  return out;
}

std::vector<std::string> FakeSerialApi::EventNamesWithout(const std::vector<std::string>& skip) const {
  std::vector<std::string> out;
  for (const Event& e : events) {
    const bool skipped = std::any_of(skip.begin(), skip.end(),
                                     [&](const std::string& prefix) { return e.what.rfind(prefix, 0) == 0; });
    if (!skipped) out.push_back(e.what);
  }
  return out;
}

int FakeSerialApi::OpenPortNumber() const {
  for (const auto& [handle, port] : openHandles_)
    if (static_cast<std::intptr_t>(handle) < kProbeBase) return port;
  return 0;
}

platform::LineSettings FakeSerialApi::LineOf(int n) const {
  auto it = ports_.find(n);
  return it == ports_.end() ? platform::LineSettings{} : it->second.line;
}

int FakeSerialApi::PortOf(platform::PortHandle h) const {
  auto it = openHandles_.find(h);
  // Probe handles count as not open, so every call made through one fails just like a call through
  // an unknown handle.
  return it == openHandles_.end() || static_cast<std::intptr_t>(h) >= kProbeBase ? 0 : it->second;
}

platform::PortHandle FakeSerialApi::Open(int portNumber, bool access) {
  // The attempt is logged before the checks, so a failed open or probe still shows in events.
  Log((access ? "open " : "probe ") + Com(portNumber));
  if (StateOf(portNumber) != PortState::Present) return platform::kInvalidHandle;
  // Exclusive: a port this machine already holds open cannot be opened again.
  for (const auto& entry : openHandles_)
    if (entry.second == portNumber) return platform::kInvalidHandle;
  const platform::PortHandle h{(access ? kAccessBase : kProbeBase) + portNumber};
  openHandles_[h] = portNumber;
  return h;
}

void FakeSerialApi::Close(platform::PortHandle h) {
  auto it = openHandles_.find(h);
  if (it == openHandles_.end()) {
    Log("close invalid");
    return;
  }
  Log("close " + Com(it->second));
  // Closing a read/write handle drops RTS and DTR. Closing a probe handle leaves them as they
  // were.
  if (static_cast<std::intptr_t>(h) < kProbeBase) {
    rts = false;
    dtr = false;
  }
  openHandles_.erase(it);
}

bool FakeSerialApi::SetupQueues(platform::PortHandle h, uint32_t inSize, uint32_t outSize) {
  Log("queues " + std::to_string(inSize) + " " + std::to_string(outSize));
  return PortOf(h) != 0;
}

bool FakeSerialApi::GetLineSettings(platform::PortHandle h, platform::LineSettings& out) {
  const int port = PortOf(h);
  if (port == 0) return false;
  // The port is sure to be in ports_ here, because Open only hands out handles for ports set
  // Present.
  out = ports_[port].line;
  return true;
}

bool FakeSerialApi::SetLineSettings(platform::PortHandle h, const platform::LineSettings& in) {
  Log("line " + std::to_string(in.BaudRate) + " " + std::to_string(in.ByteSize) + " " + std::to_string(in.Parity) +
      " " + std::to_string(in.StopBits));
  const int port = PortOf(h);
  if (port == 0) return false;
  platform::LineSettings applied = in;
  // The rate filter's result is stored, so GetLineSettings reads back the rate in effect. The log
  // line above still shows the rate requested.
  if (rateFilter) applied.BaudRate = rateFilter(in.BaudRate);
  ports_[port].line = applied;
  return true;
}

bool FakeSerialApi::SetReadsReturnAtOnce(platform::PortHandle h) {
  Log("reads-at-once");
  return PortOf(h) != 0;
}

bool FakeSerialApi::SetRts(platform::PortHandle h, bool on) {
  const bool open = PortOf(h) != 0;
  // The change is logged even through a handle that is not open; in that case the level stays as
  // it was.
  Log(on ? "rts on" : "rts off");
  if (open) rts = on;
  return open;
}

bool FakeSerialApi::SetDtr(platform::PortHandle h, bool on) {
  const bool open = PortOf(h) != 0;
  Log(on ? "dtr on" : "dtr off");
  if (open) dtr = on;
  return open;
}

bool FakeSerialApi::Purge(platform::PortHandle h, bool input, bool output) {
  if (input) {
    Log("purge rx");
    // Only what has already arrived is in the driver's queue.
    const uint32_t now = clock_.NowMs();
    // Only bytes whose time has come are dropped; bytes still on their way stay queued and arrive
    // later.
    if (PortOf(h) != 0)
      rx_.erase(std::remove_if(rx_.begin(), rx_.end(),
                               [now](const Arrival& a) { return static_cast<int32_t>(a.atMs - now) <= 0; }),
                rx_.end());
  }
  if (output) Log("purge tx");
  return PortOf(h) != 0;
}

bool FakeSerialApi::Arrived(uint32_t now) const {
  // The queue is ordered, so looking at its front is enough.
  return !rx_.empty() && static_cast<int32_t>(rx_.front().atMs - now) <= 0;
}

void FakeSerialApi::CountPoll(int& calls, const char* what) {
  // These counters are never reset, so the budget covers the whole test and not just one wait.
  if (++calls > pollBudget) {
    StopRunaway(std::string(what) + " called more than " + std::to_string(pollBudget) +
                " times: a wait on the fake port never ends");
  }
}

std::size_t FakeSerialApi::TakeArrived(uint8_t* buffer, std::size_t max) {
  const uint32_t now = clock_.NowMs();
  std::size_t count = 0;
  while (count < max && Arrived(now)) {
    buffer[count++] = rx_.front().byte;
    rx_.pop_front();
  }
  return count;
}

std::size_t FakeSerialApi::Read(platform::PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) {
  CountPoll(readCalls, "Read");
  readSizes.push_back(max);
  if (timeoutMs > 0) {
    // A waiting Read counts twice: once as a Read, and once more against the same pollBudget.
    CountPoll(waitCalls_, "A waiting Read");
    waitTimeouts.push_back(timeoutMs);
  }
  if (PortOf(h) == 0) {
    // A handle that is not open costs the whole timeout, as a wait that gets nothing would.
    clock_.Advance(timeoutMs);
    return 0;
  }
  // A null buffer or a zero max returns before any byte is taken or any time passes.
  if (buffer == nullptr || max == 0) return 0;
  const std::size_t got = TakeArrived(buffer, max);
  if (got > 0 || timeoutMs == 0) return got;
  if (!rx_.empty()) {
    // Nothing has arrived yet, so the front byte is still ahead. At now 1000 with the next byte at
    // 1030, a 50 ms timeout advances 30 ms and takes it. A 20 ms timeout advances 20 ms and
    // returns 0.
    const uint32_t until = static_cast<uint32_t>(rx_.front().atMs - clock_.NowMs());
    if (until <= timeoutMs) {
      clock_.Advance(until);
      // This also takes any later bytes due at that same moment.
      return TakeArrived(buffer, max);
    }
  }
  clock_.Advance(timeoutMs);
  return 0;
}

std::size_t FakeSerialApi::Write(platform::PortHandle h, const uint8_t* data, std::size_t size) {
  const int port = PortOf(h);
  // The count comes before the handle check, so writes through a bad handle count too.
  if (++writeCalls_ > writeBudget) {
    StopRunaway("more than " + std::to_string(writeBudget) + " writes: requests on the fake port never end");
  }
  Log("write " + std::to_string(size));
  if (port == 0) return 0;
  const uint32_t now = clock_.NowMs();
  Frame frame(data, data + size);
  writes.push_back({now, port, frame});
  // The echo is queued before the device's reply. When both fall at the same moment, the echo
  // arrives first, because equal times keep their insertion order.
  if (echo) ScheduleBytes(now, frame, echoGapMs);
  if (device) {
    const DeviceReply reply = device(frame);
    if (!reply.bytes.empty()) ScheduleBytes(now + reply.delayMs, reply.bytes, reply.gapMs);
  }
  return size;
}

platform::PortState FakeSerialApi::Examine(int portNumber) {
  switch (StateOf(portNumber)) {
    case PortState::Absent: return platform::PortState::Absent;
    case PortState::Present: return platform::PortState::Usable;
    case PortState::Taken: return platform::PortState::Taken;
    case PortState::Denied: return platform::PortState::NoAccess;
    case PortState::Blocked: return platform::PortState::Blocked;
  }
  // Reached only for a value outside the enum.
  return platform::PortState::Unknown;
}

std::string FakeSerialApi::BlockingLock(int portNumber) {
  if (StateOf(portNumber) != PortState::Blocked) return std::string();
  const std::string device = DescribePort(portNumber);
  // The lock name is the last path part of the device: /dev/ttyFAKE3 gives
  // /run/lock/LCK..ttyFAKE3.
  return "/run/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

platform::PortHolder FakeSerialApi::Holder(int portNumber) {
  const auto it = holders.find(portNumber);
  if (StateOf(portNumber) != PortState::Taken || it == holders.end()) return platform::PortHolder{};
  return it->second;
}

std::vector<platform::LeftLock> FakeSerialApi::LeftLocks(int portNumber) {
  const auto it = leftLocks.find(portNumber);
  return it == leftLocks.end() ? std::vector<platform::LeftLock>{} : it->second;
}

std::string FakeSerialApi::DescribePort(int portNumber) {
  auto it = ports_.find(portNumber);
  // An Absent port describes as empty, even if SetPort gave it a device name.
  if (it == ports_.end() || it->second.state == PortState::Absent) return std::string();
  return it->second.device;
}

void FakePriority::Boost() {
  ++boosts;
  ++raised;
  log_.Log("boost");
}

void FakePriority::Restore() {
  // raised may go below zero; boosts only ever counts up.
  --raised;
  log_.Log("restore");
}

uint8_t ZeroSumByte(const Frame& bytes) {
  uint8_t rest = 0;
  // Subtracts each byte from zero: for 06 F4, 0 - 6 - 244 wraps to 6, and 6 + 244 + 6 = 256, which
  // is 0 mod 256.
  for (uint8_t b : bytes) rest = static_cast<uint8_t>(rest - b);
  return rest;
}

Frame ReplyFrame(uint8_t address, uint8_t status, const Frame& data, uint16_t header) {
  // The leading 0 holds the place of the length that Finished fills in. The header word goes low
  // byte first, so 0x0102 is sent as 02 01.
  Frame frame{0, address, static_cast<uint8_t>(header & 0xFF), static_cast<uint8_t>(header >> 8), status};
  frame.insert(frame.end(), data.begin(), data.end());
  return Finished(std::move(frame));
}

Frame RequestFrame(uint8_t address, uint8_t command, const Frame& data) {
  Frame frame{0, address, 0x01, 0x00, command};
  frame.insert(frame.end(), data.begin(), data.end());
  return Finished(std::move(frame));
}

}  // namespace fwtest
