#pragma once
// ExchangeFloor: what the machine itself allows a link that is faster than
// its rate. The requests a step made are sent again, in the same order, to a
// fresh simulator by the barest loop that keeps the protocol's timing: the
// 2 ms pause counted from the previous answer's arrival (an absolute sleep
// with a microsecond of timer slack), the request written whole, the echo and
// answer waited for with poll(). No core, no link, no purge, no trace: what
// this loop takes above the pauses is the machine's own round trip through
// the pseudo-terminal and its wake-ups, which no program can go below. The
// program's row is read against this one.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/Measurement.h"

namespace bench {

// `recorded`: the traffic of the program's own run of the case (its request
// frames and answer lengths); `echo`: the simulator returns every request
// before its answer; `baud`: the rate the simulator paces its line at (0:
// unpaced), for the line limit, which is reckoned as the program's. The simulator is started with `simArgs` in a folder of
// its own under `folder`. One run; the caller takes turns with the program's.
Result MeasureFloor(const std::string& name, const std::string& folder,
                    const std::vector<std::string>& simArgs, const LineTraffic& recorded, bool echo,
                    uint32_t baud);

}  // namespace bench
