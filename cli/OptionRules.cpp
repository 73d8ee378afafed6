// OptionRules: the rules' table.
#include "cli/OptionRules.h"

#include <algorithm>

namespace cli {

namespace {

// Each rule lists options, the commands allowed them and the commands refused them, plus the
// message. A non-empty allowed list admits only those commands; an empty one admits every command
// except the refused. Rules are checked in order, so the first broken one supplies the message.
const OptionRule kOptionRules[] = {
    {{"--out"}, {Command::Backup}, {}, "--out бывает только у backup"},
    {{"--verify"}, {Command::Restore}, {}, "--verify бывает только у restore"},
    {{"--backup-dir"}, {Command::Service}, {}, "--backup-dir бывает только у service"},
    {{"--fresh"}, {Command::Service}, {}, "--fresh бывает только у service"},
    {{"--port", "--port-type", "--timeout"}, {}, {Command::Inspect},
     "inspect работает без МК: --port, --port-type и --timeout ему не нужны"},
    {{"--log", "--trace"}, {}, {Command::Inspect}, "inspect работает без МК: --log и --trace ему не нужны"},
    {{"--csv"}, {Command::Journal}, {}, "--csv бывает только у journal"},
    {{"--port", "--port-type", "--timeout", "--log", "--trace"}, {}, {Command::Journal},
     "journal только читает журнал: параметры связи, --log и --trace ему не нужны"},
};

// A linear search, which is enough for lists of one or two commands.
bool Contains(const std::vector<Command>& commands, Command command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

}  // namespace

// Returns the first rule that has one of its options given and does not admit command; nullptr
// when every rule holds. For example, `journal --port 3` passes the inspect-only rule and breaks
// the last one.
const OptionRule* BrokenRule(const SplitLine& line, Command command) {
  for (const OptionRule& rule : kOptionRules) {
    const bool given = std::any_of(rule.options.begin(), rule.options.end(),
                                   [&line](const char* name) { return line.Given(name); });
    if (!given) continue;
    const bool allowed = rule.allowed.empty() ? !Contains(rule.refused, command) : Contains(rule.allowed, command);
    if (!allowed) return &rule;
  }
  return nullptr;
}

}  // namespace cli
