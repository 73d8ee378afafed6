#pragma once
// PseudoTerminal: the simulator's end of the line — a master, the slave the
// program opens by name, and the symbolic link scripts may reach it through.
#include <string>

namespace sim {

struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  std::string name;  // the slave's path
};

// A new raw pseudo-terminal whose master never blocks, with our own slave
// descriptor held open. Throws std::runtime_error.
PseudoTerminal CreatePseudoTerminal();

// Points the symbolic link `linkPath` at `target`, replacing an older link
// atomically. Refuses to replace anything but a link. Throws
// std::runtime_error.
void PointLink(const std::string& linkPath, const std::string& target);

}  // namespace sim
