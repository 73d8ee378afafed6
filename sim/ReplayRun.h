#pragma once
// ReplayRun: fwservice-sim's run with --replay, from reading the trace to
// the exit status.
#include <string>

#include "sim/OperatorInput.h"
#include "sim/Options.h"
#include "sim/TraceReplay.h"

namespace sim {

// Serves the trace at `tracePath` on the line `line` names until the stop
// request `input` takes. The first line on stdout is "PORT <name>", as with
// the simulator. Returns 0, 1 when the trace cannot be read or the line
// opened, 3 when a request differed from the trace.
int RunReplay(const std::string& tracePath, const Options& line, const ReplayOptions& replay, OperatorInput& input);

}  // namespace sim
