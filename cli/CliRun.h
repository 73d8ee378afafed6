#pragma once
// Runs one parsed command of fwservice-cli on the service core: the same
// steps, exchanges and texts as the window's buttons, with the console in
// place of the window.
#include <cstdio>
#include <functional>
#include <string>

#include "cli/CommandLine.h"
#include "link/SerialChannel.h"
#include "platform/PortMap.h"

namespace cli {

struct RunEnvironment {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Progress as a redrawn bar (a terminal) or as plain lines.
  bool terminal = false;
  // The settings store to read the port map and the stored port from. Empty:
  // the window's own store, found as the window finds it (fwservice.ini beside
  // this executable, or its per-user fallback). The tool never writes to it.
  std::string iniPath;
  // Where the port map looks for serial devices (tests point it elsewhere).
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
  // Folder of the UUCP lock files; empty: the system's (/run/lock).
  std::string lockDir;
  // OS services for the link; when serial is null, the Linux serial layer.
  fw::LinkPlatform platform;
  // Whether the operator asked to stop; default: Ctrl+C or SIGTERM seen.
  std::function<bool()> interrupted;
  // Seconds on a monotonic clock, for rates and the --timeout; default: steady clock.
  std::function<double()> now;
};

// Everything but Command::Help; the exit status of the run.
ExitStatus RunCommand(const CliOptions& options, RunEnvironment& environment);

// fwservice-cli's main without the process around it: parses argv, prints the
// usage for --help and usage errors, runs the command.
int CliMain(int argc, const char* const* argv, RunEnvironment& environment);

}  // namespace cli
