#pragma once
// The command line of fwservice-cli: subcommands, options, exit statuses.
#include <optional>
#include <string>

#include "core/ServiceCore.h"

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

enum class Command { Help, Version, Backup, Flash, Restore, Info, Inspect };

struct CliOptions {
  Command command = Command::Help;
  std::string file;     // flash, restore, inspect: the file named on the line
  std::string outPath;  // backup --out
  bool verify = false;  // restore --verify
  int portNumber = 0;   // --port N (1..32)
  std::string portPath; // --port PATH
  int portType = 2;     // --port-type
  std::optional<double> timeoutSeconds;  // --timeout; none: wait until Ctrl+C
};

struct ParseResult {
  bool ok = false;
  std::string error;  // operator's text when !ok
  CliOptions options;
};

// argv[0] is the program's name and is skipped.
ParseResult ParseCommandLine(int argc, const char* const* argv);

// The text of --help, exit statuses included.
const char* UsageText();

// The line --version prints: "fwservice-cli <project version>".
const char* VersionText();

}  // namespace cli
