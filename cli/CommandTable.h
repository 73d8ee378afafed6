#pragma once
// CommandTable: each subcommand of fwservice-cli — its word, its help, whether
// it takes a file and whether it talks to a device.
#include <string>

#include "cli/Command.h"

namespace cli {

struct CommandInfo {
  Command command;
  const char* name;
  const char* help;  // the line of use and what the command does
  bool takesFile;
  bool usesDevice;
  bool fileOptional = false;  // takesFile: the file may be left out
};

// The row of `command` or of the command `word`; null: none.
const CommandInfo* FindCommand(Command command);
const CommandInfo* FindCommand(const std::string& word);

}  // namespace cli
