#pragma once
// Runs one parsed command of fwservice-cli on the service core: the same
// steps, exchanges and texts as the window's buttons, with the console in
// place of the window.
#include "cli/CommandLine.h"
#include "cli/DeviceCommand.h"

namespace cli {

// Everything but Command::Help; the exit status of the run.
ExitStatus RunCommand(const CliOptions& options, RunEnvironment& environment);

}  // namespace cli
