#pragma once
// HelpTexts: what fwservice-cli prints for --help, for one command's --help,
// and for --version. The words for ports and for stopping a run are the OS's.
#include <string>

#include "cli/Command.h"

namespace cli {

// The text of --help, exit statuses included.
const char* UsageText();
// The help of one subcommand (`fwservice-cli flash --help`); Help: UsageText().
std::string UsageText(Command command);

// The line --version prints: "fwservice-cli <project version>".
const char* VersionText();

}  // namespace cli
