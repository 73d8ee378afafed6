#pragma once
// Report: the results of a run as a markdown table (results.md), the figures
// for the chart (results.csv) and one line per case on stderr, with the
// machine's state the figures depend on.
#include <string>
#include <vector>

#include "bench/Measurement.h"

namespace bench {

// The machine's load average over 1, 5 and 15 minutes.
std::string LoadAverage();

// Writes out/results.md and out/results.csv and prints the table. `isolated`:
// the program ran at real-time priority; `loadBefore`: LoadAverage() at the
// start. Returns whether every case finished as it should.
bool WriteReport(const std::vector<Result>& results, const std::string& out, bool isolated,
                 const std::string& loadBefore);

}  // namespace bench
