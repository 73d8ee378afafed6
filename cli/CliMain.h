#pragma once
// fwservice-cli's main without the process around it, so that tests run it
// in-process: parses argv, prints the usage for --help and usage errors, and
// hands the command to its runner.
#include "cli/CliRun.h"

namespace cli {

int CliMain(int argc, const char* const* argv, RunEnvironment& environment);

}  // namespace cli
