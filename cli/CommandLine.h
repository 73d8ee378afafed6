#pragma once
// The command line of fwservice-cli: subcommands, options, exit statuses.
// The subcommands' table is in CommandTable, the help in HelpTexts, which
// option each command takes in OptionRules.
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/HelpTexts.h"
#include "core/ServiceCore.h"
#include "core/PortChoice.h"

namespace cli {

// Exit statuses, part of the tool's contract with the scripts that call it.
enum ExitStatus : int {
  kExitDone = 0,
  kExitUsage = 2,      // bad command line
  kExitRefused = 3,    // the file does not fit (or not this device)
  kExitDevice = 4,     // the device or the port failed
  kExitCancelled = 5,  // Ctrl+C or SIGTERM
  kExitFile = 6,       // a file could not be read or written
  kExitTimeout = 7,    // the boot loader did not answer within --timeout
};

ExitStatus StatusOf(fw::StepOutcome outcome);

// One port as named on the line: a COM number (1..32) or a device path.
using fw::PortChoice;

struct CliOptions {
  Command command = Command::Help;
  // With Command::Help: the subcommand whose help was asked for (Help: all).
  Command helpFor = Command::Help;
  std::string file;     // flash, restore, inspect, service: the file named on the line
  std::string outPath;  // backup --out
  bool verify = false;  // restore --verify
  int portNumber = 0;   // --port N (1..32); the last --port for a one-device command
  std::string portPath; // --port PATH
  // service: every port named, in order, each once (lists and ranges opened up).
  std::vector<PortChoice> stations;
  int portType = 2;     // --port-type
  std::optional<double> timeoutSeconds;  // --timeout; none: wait until Ctrl+C
  std::string backupDir;  // service --backup-dir; empty: the current folder
  std::string logPath;    // --log: the journal, one JSON line per device job
  std::string tracePath;  // --trace: every frame on the wire, as text
  // --log default: logPath is the user's own journal, whose folder is made
  // when missing.
  bool logToUserJournal = false;
  bool csv = false;  // journal --csv
  // service --fresh: a new job even when the journal shows the station's
  // last one stopped between its download and its restore.
  bool fresh = false;
};

// The --log value that names the user's own journal.
constexpr char kUserJournal[] = "default";

struct ParseResult {
  bool ok = false;
  std::string error;  // operator's text when !ok
  CliOptions options;
};

// argv[0] is the program's name and is skipped.
ParseResult ParseCommandLine(int argc, const char* const* argv);

}  // namespace cli
