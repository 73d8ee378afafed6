#pragma once
// Measurement: one step's figures — its wall time, the program's CPU time,
// and the line limit that the bytes the simulator heard and answered allow —
// for a single station, for several at once, and as the fastest of repeated
// runs.
//
// The line limit: 11 bits per byte (8 data bits, 2 stop bits, 1 start bit)
// for every request and every reply, plus the pauses the protocol itself
// makes. The echo of a request is the request's own signal on the half-duplex
// line and takes no wire time of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/SimProcess.h"
#include "core/ServiceCore.h"

namespace bench {

// Pause that Exchange makes before its first attempt on a half-duplex line.
constexpr double kExchangePauseS = 0.002;
// LoadFirmwareByVersion waits this long for the device to restart at its end.
constexpr double kRestartPauseS = 5.0;
constexpr int kBitsPerByte = 11;  // start, 8 data, 2 stop

constexpr double kWallTarget = 1.02;  // wall time within 2 % of the line limit
constexpr double kCpuTarget = 0.03;   // program CPU at most 3 % of the wall time
// Several stations at once: each within its own limit, the program's CPU for
// all of them together over the time they took.
struct StationsTarget {
  int stations;
  double wall;
  double cpu;
};
constexpr StationsTarget kStationsTargets[] = {{8, 1.02, 0.05}, {16, 1.03, 0.08}};
// A link faster than its rate (a USB port): only the protocol's own 2 ms
// pause per exchange bounds it; the RS485 echo's turnaround on top of it
// costs more than the full-duplex line's.
constexpr double kUnpacedRs485Target = 1.25;
constexpr double kUnpacedRs422Target = 1.05;
constexpr double kUnpacedCpuTarget = 0.10;

// Runs per case; the fastest is reported (--repeat).
extern int gRepeat;

// The line limit of the traffic the simulator heard: its bytes at `baud`
// (none on an unpaced link, baud 0), the protocol's pause before each
// exchange, and `protocolPauses` on top.
double LineLimit(const LineTraffic& traffic, uint32_t baud, double protocolPauses = 0.0);

// CPU time of this process (all its threads; the simulator is another
// process), user and system, as the scheduler accounts it to the nanosecond.
double CpuSeconds();

struct Result {
  std::string name;
  uint32_t baud = 0;
  double wall = 0;
  double lineLimit = 0;
  double cpu = 0;
  LineTraffic traffic;
  bool ok = false;
  std::string note;

  // Several stations: wall and lineLimit are the slowest station's (wall
  // against its own limit), cpu the whole program's over cpuWall, the time
  // all of them took together.
  double cpuWall = 0;
  double cpuTarget = kCpuTarget;
  double wallTarget = kWallTarget;
  std::string rate;  // as the table shows it; empty: the baud figure
  // A row of the machine's own floor (ExchangeFloor): no program in it, so
  // no targets; it shows what the program's row can be held to.
  bool reference = false;
  // The production window: the most its busiest tile was painted in any one
  // second while its station ran, and that tile's average; negative: not
  // measured (no window in the case).
  int redrawsPerSecond = -1;
  double redrawsAverage = 0;
  int redrawTarget = 0;

  double Ratio() const { return lineLimit > 0 ? wall / lineLimit : 0; }
  double CpuShare() const {
    const double over = cpuWall > 0 ? cpuWall : wall;
    return over > 0 ? cpu / over : 0;
  }
  bool MeetsTargets() const {
    return ok && (reference || (Ratio() <= wallTarget && CpuShare() <= cpuTarget &&
                                (redrawsPerSecond < 0 || redrawsPerSecond <= redrawTarget)));
  }
};

// Runs body (the step) against a fresh core whose COM1 is the simulator's
// line, and fills the figures. check() looks at the step's outcome and the
// device's memory after the simulator has ended; it returns an empty text on
// success.
Result MeasureOnce(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
                   const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
                   const std::function<std::string()>& check);

// The fastest of `runs` runs (0: gRepeat); a failed run is reported at once.
Result Measure(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
               const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
               const std::function<std::string()>& check, int runs = 0);

// Several stations at once, as `fwservice-cli service` runs them: each a core
// of its own on a thread of its own, downloading the same image into its own
// simulator process. Every station's wall time is set against its own line
// limit, and the slowest is reported; the program's CPU time is that of all
// of them together.
Result MeasureStations(const std::string& name, const StationsTarget& target, const std::string& folder,
                       const std::string& rom, const std::vector<uint8_t>& image);

}  // namespace bench
