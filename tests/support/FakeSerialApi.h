#pragma once
// FakeSerialApi: an in-memory machine with numbered serial ports and one line
// to a scripted device, for protocol tests of the link on a FakeClock.
//
//   FakePlatform fake;                         // clock + serial + priority
//   fake.serial.SetPort(3, PortState::Present);
//   fake.serial.device = [](const Frame& request) {
//     return DeviceReply(ReplyFrame(0xF4, 0x00, {0x01, 0x00, 0x41}));
//   };
//   fw::Protocol link(nullptr, nullptr, fake.Link());
//
// Bytes reach the receive side only at their virtual arrival time. A write
// first puts its own bytes back when `echo` is on (an RS485 line; from the
// moment of the write, one every `echoGapMs`), then hands the frame to
// `device`, whose reply starts `delayMs` after the write, one byte every
// `gapMs`. Tests may also schedule bytes directly.
//
// Every call that changes something is logged in `events` with its virtual
// time, as a short text:
//   "probe COM3"  "open COM3"  "close COM3"  "refresh"
//   "queues 1048576 1048576"  "line 19200 8 0 2" (the record written)
//   "reads-at-once"  "dtr on"  "rts on"  "rts off"  "purge rx"  "purge tx"
//   "write 6"  and, from FakePriority, "boost"  "restore".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/SerialChannel.h"
#include "platform/SerialApi.h"
#include "tests/support/FakeClock.h"

namespace fwtest {

using Frame = std::vector<uint8_t>;

enum class PortState {
  Absent,   // no such device: probe and open fail
  Present,  // can be probed and opened
  Taken,    // exists, held by another program: probe and open fail
  Denied,   // exists, this user may not open it: probe and open fail
  Blocked,  // exists, kept out by a lock file nobody can read or replace:
            // probe and open fail, BlockingLock names /run/lock/LCK..<name>
};

// The device's answer to one written frame.
struct DeviceReply {
  DeviceReply() = default;
  DeviceReply(Frame bytesIn, uint32_t delay = 0, uint32_t gap = 0)  // NOLINT: implicit on purpose
      : bytes(std::move(bytesIn)), delayMs(delay), gapMs(gap) {}
  Frame bytes;           // empty: the device stays silent
  uint32_t delayMs = 0;  // first byte this long after the write (and its echo)
  uint32_t gapMs = 0;    // between consecutive bytes
};

class FakeSerialApi : public platform::SerialApi {
 public:
  explicit FakeSerialApi(FakeClock& clock) : clock_(clock) {}

  // ---- The machine. Every port starts Absent.
  // device: what DescribePort reports; default "/dev/ttyFAKE<n>".
  void SetPort(int n, PortState state, const std::string& device = std::string());
  PortState StateOf(int n) const;
  // Who holds a Taken port, as Holder reports it; default: not known.
  std::map<int, platform::PortHolder> holders;
  // Lock files of gone processes passed over on a port, as LeftLocks reports them.
  std::map<int, std::vector<platform::LeftLock>> leftLocks;
  // The rate the driver puts into effect for a requested one; default: as asked.
  std::function<uint32_t(uint32_t requested)> rateFilter;

  // ---- The line.
  bool echo = false;
  uint32_t echoGapMs = 0;  // the echo's bytes come back one every echoGapMs
  std::function<DeviceReply(const Frame& request)> device;
  // Bytes that arrive from atMs on, one every gapMs.
  void ScheduleBytes(uint32_t atMs, const Frame& bytes, uint32_t gapMs = 0);
  // Bytes received or still on their way that nobody has read.
  std::size_t PendingBytes() const { return rx_.size(); }

  // ---- What happened.
  struct Event {
    uint32_t atMs;
    std::string what;
  };
  std::vector<Event> events;
  std::vector<std::string> EventNames() const;
  // The names of the events, minus those that start with any of `skip`.
  std::vector<std::string> EventNamesWithout(const std::vector<std::string>& skip) const;
  void Log(const std::string& what) { events.push_back({clock_.NowMs(), what}); }

  struct WriteRecord {
    uint32_t atMs;
    int port;
    Frame bytes;
  };
  std::vector<WriteRecord> writes;
  std::vector<uint32_t> waitTimeouts;  // every waiting Read's timeout, in order
  int readCalls = 0;
  // Every Read's max, in order: how many bytes the reader asked for.
  std::vector<std::size_t> readSizes;

  // A loop that polls or writes without end stops the test (StopRunaway)
  // once it passes these, even where virtual time stands still (a zero
  // timeout, a device that answers at once). They are far above what any
  // step needs: a download of a whole program memory is a few thousand
  // writes and a few hundred thousand polls.
  static constexpr int kDefaultPollBudget = 2000000;
  static constexpr int kDefaultWriteBudget = 200000;
  int pollBudget = kDefaultPollBudget;   // Read calls, and those of them that wait
  int writeBudget = kDefaultWriteBudget;

  // Levels of the modem lines of the open port (low once it is closed).
  bool rts = false;
  bool dtr = false;
  // COM number opened for reading and writing; 0 when none is.
  int OpenPortNumber() const;
  // Line settings last written to port n (the driver's defaults before).
  platform::LineSettings LineOf(int n) const;

  // ---- platform::SerialApi
  platform::PortHandle Open(int portNumber, bool access) override;
  void Close(platform::PortHandle h) override;
  bool SetupQueues(platform::PortHandle h, uint32_t inSize, uint32_t outSize) override;
  bool GetLineSettings(platform::PortHandle h, platform::LineSettings& out) override;
  bool SetLineSettings(platform::PortHandle h, const platform::LineSettings& in) override;
  bool SetReadsReturnAtOnce(platform::PortHandle h) override;
  bool SetRts(platform::PortHandle h, bool on) override;
  bool SetDtr(platform::PortHandle h, bool on) override;
  bool Purge(platform::PortHandle h, bool input, bool output) override;
  // Takes what has arrived, up to max; with none there, advances the clock
  // to the next byte's arrival and takes what has arrived then, or by the
  // whole timeout when none comes within it (always by the timeout on a port
  // that is not open).
  std::size_t Read(platform::PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) override;
  std::size_t Write(platform::PortHandle h, const uint8_t* data, std::size_t size) override;
  void RefreshPorts() override { Log("refresh"); }
  // Looks only, as a probe does, and logs nothing.
  platform::PortState Examine(int portNumber) override;
  std::string BlockingLock(int portNumber) override;
  platform::PortHolder Holder(int portNumber) override;
  std::vector<platform::LeftLock> LeftLocks(int portNumber) override;
  std::string DescribePort(int portNumber) override;

 private:
  struct Arrival {
    uint32_t atMs;
    uint8_t byte;
  };
  struct Port {
    PortState state = PortState::Absent;
    std::string device;
    platform::LineSettings line{9600, 8, platform::kNoParity, platform::kOneStopBit};
  };

  // Port number of an open read/write handle; 0 otherwise.
  int PortOf(platform::PortHandle h) const;
  bool Arrived(uint32_t now) const;
  std::size_t TakeArrived(uint8_t* buffer, std::size_t max);
  void CountPoll(int& calls, const char* what);

  int waitCalls_ = 0;
  int writeCalls_ = 0;

  FakeClock& clock_;
  std::map<int, Port> ports_;
  std::map<platform::PortHandle, int> openHandles_;  // handle -> port (probes included)
  std::deque<Arrival> rx_;                           // ordered by arrival time
};

// Records the priority pair into the serial fake's event log, so that its
// order against RTS and the write can be checked.
class FakePriority : public fw::PriorityControl {
 public:
  explicit FakePriority(FakeSerialApi& log) : log_(log) {}
  void Boost() override;
  void Restore() override;
  int raised = 0;  // boosts not yet restored
  int boosts = 0;

 private:
  FakeSerialApi& log_;
};

// A fake clock, serial layer and priority control wired together.
struct FakePlatform {
  FakeClock clock;
  FakeSerialApi serial{clock};
  FakePriority priority{serial};
  fw::LinkPlatform Link() { return {&serial, &clock, &priority}; }
};

// The byte that brings the sum of `bytes` and itself to 0 mod 256. The
// tests' own, so that frames they expect or answer with never come from the
// checksum code under test.
uint8_t ZeroSumByte(const Frame& bytes);

// A reply in the normal frame form: L, address, header word, status, data,
// checksum.
Frame ReplyFrame(uint8_t address, uint8_t status, const Frame& data = {}, uint16_t header = 0);
// A request in the normal frame form: L, address, 01 00, command, data, checksum.
Frame RequestFrame(uint8_t address, uint8_t command, const Frame& data = {});

}  // namespace fwtest
