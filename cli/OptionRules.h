#pragma once
// OptionRules: which command takes which option. An option of a rule given to
// a command the rule does not allow ends the parse with the rule's text.
#include <vector>

#include "cli/Command.h"
#include "cli/SplitLine.h"

namespace cli {

// Rules are checked in the table's order, so the first that fails is the one
// reported.
struct OptionRule {
  std::vector<const char*> options;
  std::vector<Command> allowed;  // empty: every command but those in refused
  std::vector<Command> refused;
  const char* error;
};

// The first rule `command` breaks with the options of `line`; null: none.
const OptionRule* BrokenRule(const SplitLine& line, Command command);

}  // namespace cli
