#pragma once
// DeviceLine: the simulator's end of the serial line, the one the device's
// bytes go out on. A pseudo-terminal on Linux (sim/linux/DeviceLine.cpp), whose
// slave the program opens by path; a COM port on Windows
// (sim/windows/DeviceLine.cpp), the device end of a com0com pair or of a
// null-modem cable whose other end the program opens. Used by the serving
// thread, except Name() and Wake().
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Options.h"

namespace sim {

class DeviceLine {
 public:
  enum class Ready {
    kData,     // bytes from the program are there to Read
    kTimeOut,  // nothing came in time (also: the wait was interrupted)
    kWoken,    // Wake() was called
    kHungUp,   // the line reports a hang-up or an error; waiting again at once would spin
    kFailed,   // the line cannot be waited on any more
  };

  virtual ~DeviceLine() = default;

  // What the program opens: the slave's path, or the COM port's name. Safe
  // from any thread; changes when a hang-up brings a pseudo-terminal back.
  virtual std::string Name() const = 0;

  // Waits up to `timeoutMs` (negative: no limit) for the program's bytes or
  // for Wake().
  virtual Ready Wait(int timeoutMs) = 0;
  // The program's bytes that are there now, at most `size`, without waiting;
  // 0 when there are none.
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
  // Writes from `bytes`; returns how many the line took (at least 1), 0 when
  // it took none within `stallMs` (nobody reads the other end; 0 ms: no
  // waiting at all), -1 on an error or when the line is down.
  virtual long Write(const uint8_t* bytes, size_t size, int stallMs) = 0;
  // False once a hang-up could not bring the line back.
  virtual bool Up() const = 0;

  // Sleeps `ms`, returning early once the run is stopping and woken; false
  // when it is stopping.
  virtual bool Pause(int ms) = 0;
  // Ends the current Wait or Pause and every later one at once: it is how a
  // run is stopped. Safe from any thread.
  virtual void Wake() = 0;

  // The line goes dead for `pauseMs` and comes back, as a device that is
  // switched off and on or unplugged and plugged in again. Whatever the
  // program sent meanwhile is lost. Returns early when the run stops.
  virtual void HangUp(int pauseMs) = 0;

  // With Options::watchLine: "open" for each opening of the port by a
  // program, "line" for each change of its rate or character format.
  virtual std::vector<std::string> LineEvents() const = 0;
};

// Opens the line `options` describe. `stopping` is the run's flag that
// Pause and the watcher of the line's settings look at. Throws
// std::runtime_error, also for an option this OS's line cannot do.
std::unique_ptr<DeviceLine> OpenDeviceLine(const Options& options, const std::atomic<bool>& stopping);

// The help of fwservice-sim for what depends on the line, in this OS's
// words: the introduction (with the options that choose the line) and the
// lines of --baud, --replug and --link.
struct LineHelp {
  const char* intro;
  const char* baud;
  const char* replug;
  const char* link;
};
const LineHelp& DeviceLineHelp();

// Whether --replug and --link can be served: they need a pseudo-terminal.
bool DeviceLineReplugs();

}  // namespace sim
