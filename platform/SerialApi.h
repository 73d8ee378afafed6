#pragma once
// The operating system's serial-port calls, in the shape the link needs them:
// numbered ports (COM1..COM32), a handle per open port, line settings read and
// written as one record, a read that waits in the OS up to a time-out the
// caller gives, and a whole-frame write.
//
// The link talks to ports only through this interface. LinuxSerialApi fills it
// in over termios; tests plug in an in-memory fake.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A port as the layer that opened it knows it: a number of the layer's own
// choosing that means nothing elsewhere, never reused for a later port.
enum class PortHandle : std::intptr_t {};
// No port: what Open returns when it opened nothing.
constexpr PortHandle kInvalidHandle{-1};

// Codes as the line-settings record codes them.
enum ParityCode : uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
enum StopBitsCode : uint8_t { kOneStopBit = 0, kOneAndHalfStopBits = 1, kTwoStopBits = 2 };

struct LineSettings {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = kNoParity;
  uint8_t StopBits = kOneStopBit;
};

// What a look at COM n from the outside finds (see Examine).
enum class PortState {
  Unknown,   // this layer cannot tell
  Absent,    // nothing behind the number right now
  Usable,    // could be opened now
  Taken,     // another open file or another program's lock file holds it
  Blocked,   // a lock file that cannot be read, or names no process and cannot
             // be replaced, keeps everyone out (a gone process's does not:
             // see LeftLocks)
  NoAccess,  // the device is there, but this user may not read and write it
};

// The program that holds a port, as far as the system says (a lock file's
// pid, the process behind a lock on the device).
struct PortHolder {
  std::string program;  // its name (minicom); empty when not known
  int pid = 0;          // 0 when not known
};

// A lock file whose process is gone and which this user may not remove: it
// no longer keeps the port out of use, and stays for an administrator.
struct LeftLock {
  std::string file;  // its path
  int pid = 0;       // the process it names
};

class SerialApi {
 public:
  virtual ~SerialApi() = default;

  // Opens COM n. access=false is a probe: it must not disturb the line or a
  // program holding the port; the result only says whether the port exists and
  // could be opened now. access=true opens for exclusive read and write: a
  // second opener (any process, root included) is refused. Returns
  // kInvalidHandle when the port is missing or taken.
  virtual PortHandle Open(int portNumber, bool access) = 0;
  virtual void Close(PortHandle h) = 0;

  // All of the following report success; callers ignore it, as the link does.
  virtual bool SetupQueues(PortHandle h, uint32_t inSize, uint32_t outSize) = 0;
  virtual bool GetLineSettings(PortHandle h, LineSettings& out) = 0;
  // Applies the record; a rate the driver cannot do exactly may be replaced by
  // the nearest one it can, which GetLineSettings then reports.
  virtual bool SetLineSettings(PortHandle h, const LineSettings& in) = 0;
  // No read waits unless Read is told to; writes have no time limit.
  virtual bool SetReadsReturnAtOnce(PortHandle h) = 0;
  // The modem lines: RTS switches an RS485 adapter's driver, DTR powers
  // some adapters. A port without modem lines (a pseudo-terminal) refuses.
  virtual bool SetRts(PortHandle h, bool on) = 0;
  virtual bool SetDtr(PortHandle h, bool on) = 0;
  // Drops what has arrived and not been read (input) and what is queued and
  // not yet sent (output).
  virtual bool Purge(PortHandle h, bool input, bool output) = 0;

  // Waits in the OS until at least one byte has arrived or timeoutMs has
  // passed, then takes what has arrived, up to max bytes, and returns the
  // count. 0: nothing came in time; also on a closed, invalid or hung-up
  // port, where the call sleeps the whole time out instead of returning at
  // once, so that a caller's wait loop never spins. timeoutMs 0 only takes
  // what is there. Rules about frames and their timing are the caller's.
  virtual std::size_t Read(PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) = 0;
  // Read of one byte without waiting: 1 when a byte was read, else 0.
  int ReadByte(PortHandle h, uint8_t& out) { return Read(h, &out, 1, 0) == 1 ? 1 : 0; }
  // Writes the whole buffer; returns when the driver has taken every byte (or
  // the line is gone). Returns the count written.
  virtual std::size_t Write(PortHandle h, const uint8_t* data, std::size_t size) = 0;

  // As a probe, and says why a port that is there cannot be opened. The
  // default knows nothing.
  virtual PortState Examine(int portNumber) {
    (void)portNumber;
    return PortState::Unknown;
  }
  // For a port that Examine finds Blocked: the lock file that keeps it so
  // (a path, for the operator to deal with). Empty otherwise.
  virtual std::string BlockingLock(int portNumber) {
    (void)portNumber;
    return std::string();
  }
  // For a port that Examine finds Taken: who holds it, where the system says.
  // The default knows nobody.
  virtual PortHolder Holder(int portNumber) {
    (void)portNumber;
    return PortHolder{};
  }
  // The lock files of gone processes that Examine and Open pass over for
  // COM n (see LeftLock), for the operator to hear of. The default knows none.
  virtual std::vector<LeftLock> LeftLocks(int portNumber) {
    (void)portNumber;
    return {};
  }
  // COM number of a device path under this layer's numbering; 0 when none.
  virtual int PortNumberOf(const std::string& path) {
    (void)path;
    return 0;
  }

  // Looks at the machine's serial devices again before a scan of COM1..COM32.
  virtual void RefreshPorts() {}
  // What COM n stands for on this machine (a device path), for display; empty
  // when the number stands for nothing.
  virtual std::string DescribePort(int portNumber) = 0;
};

}  // namespace platform
