#pragma once
// WindowStations: the firmware download on eight stations at once from the
// production window (`fwservice --production`) rather than from the core on
// threads of the benchmark's own: the window on an X display of its own, F5
// pressed as an operator presses it, every station's whole job (backup,
// download, restore) against a simulator process of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/Measurement.h"

namespace bench {

// Targets: each station's download within 1.03 x its own line limit, the
// window's process at most 10 % of one core from F5 to the last station's
// end, and no tile painted more than 10 times in any second while it runs.
constexpr double kWindowStationsWall = 1.03;
constexpr double kWindowStationsCpu = 0.10;
constexpr int kWindowRedrawsPerSecond = 10;

// Whether this build has the window to measure (FWS_PROGRAM_EXE).
bool HaveProductionWindow();

// The requests of a station's whole job cut into its steps: each step begins
// with the device's identity poll (one or more in a row, while the boot
// loader does not answer yet). Returns the frames of step `step` (0-based),
// empty when the traffic has fewer steps.
std::vector<LineTraffic::Frame> StepFrames(const LineTraffic& traffic, int step);

// The most paint times that fall within any one second (a window of 1000 ms
// sliding over them) among those between begin and end, inclusive.
int MostInOneSecond(const std::vector<int64_t>& times, int64_t begin, int64_t end);

// `stations` stations at 19200 bit/s with the image of imageSize bytes.
Result MeasureWindowStations(const std::string& name, int stations, const std::string& folder,
                             const std::vector<uint8_t>& image);

}  // namespace bench
