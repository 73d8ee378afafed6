#pragma once
// What the commands that talk to a device share (a single step's command
// and service): the run's environment, the checks made before the first
// power cycle, a core started on a port, and how a step's end is told.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/ConsoleUi.h"
#include "core/ServiceCore.h"
#include "link/SerialChannel.h"

namespace cli {

struct RunEnvironment {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Progress as a redrawn bar (a terminal) or as plain lines.
  bool terminal = false;
  // The terminal's width now, 0 when unknown; none: lines are never cut.
  std::function<int()> columns;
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
  // Whether the terminal went away; default: SIGHUP seen (see ConsoleConfig).
  std::function<bool()> terminalLost;
  // Seconds on a monotonic clock, for rates and the --timeout; default: steady clock.
  std::function<double()> now;
};

// Installs a user interface for the calling thread while it lives.
class UiInstall {
 public:
  explicit UiInstall(fw::UserInterface& ui) { fw::SetUserInterface(&ui); }
  ~UiInstall() { fw::SetUserInterface(nullptr); }
  UiInstall(const UiInstall&) = delete;
  UiInstall& operator=(const UiInstall&) = delete;
};

// Why a backup could not be saved as path (empty: under a dated name in the
// current folder), known before the operator is asked to power-cycle
// anything; nothing when it can.
std::optional<std::string> BackupTargetProblem(const std::string& path);

// Why --log or --trace cannot be used, known before any device is touched;
// nothing when both can. A clash: the name is the backup to write or the
// file to read (the same file by device and inode, links followed), a usage
// error. Unwritable: it cannot be opened for appending at once (a FIFO
// without a reader, a folder, no permission), a file error; the journal and
// trace files are created here when missing. The clash is checked first.
std::optional<std::string> RecordFilesClash(const CliOptions& options);
std::optional<std::string> RecordFilesUnwritable(const CliOptions& options);
// Both checks, the operator told on ui; the exit status when one refuses.
std::optional<ExitStatus> RefuseRecordFiles(const CliOptions& options, ConsoleUi& ui);

// A core started on one port as the tool runs it: its own serial layer,
// link and store, its folder left alone.
struct PortCore {
  std::unique_ptr<fw::ServiceCore> core;
  std::string portText;    // for the operator: "COM3: /dev/ttyUSB2", or the path
  std::string devicePath;  // the device behind the port, when known
};

// The device a port stands for (fw::StationDevice with the run's store
// and device folders): one text for every name of one device.
std::string DeviceOfPort(const PortChoice& port, const RunEnvironment& environment);

// Starts a core on port (a number, a path, or neither: the stored port),
// which reads the store and the port map as the window does, with --trace
// and --port-type of options; each step's end goes into the trace as
// outcomeWord says. kExitDone, or the failure's status after telling it
// through ui.
ExitStatus StartCoreOnPort(const CliOptions& options, const PortChoice& port, RunEnvironment& environment,
                           ConsoleUi& ui, std::function<std::string(fw::StepOutcome)> outcomeWord, PortCore& out);

// The console of a run on environment's streams, clock and interrupt, its
// wait for the boot loader limited by options' --timeout.
ConsoleConfig ConsoleConfigFor(const RunEnvironment& environment, const CliOptions& options);

// How a step ended, for the operator and the exit status: a wait for the
// boot loader given up at the --timeout, or the operator's Ctrl+C, is said
// on the error stream; any other outcome speaks for itself.
ExitStatus StepEndStatus(fw::StepOutcome outcome, ConsoleUi& ui, const CliOptions& options);

// environment.now, else the steady clock, in seconds.
double Seconds(const RunEnvironment& environment);
// The subcommand's word, and a step's outcome as the journal writes it.
const char* CommandName(Command command);
std::string OutcomeName(fw::StepOutcome outcome, bool timedOut);

}  // namespace cli
