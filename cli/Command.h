#pragma once
// Command: the subcommands of fwservice-cli, with help and version.
namespace cli {

enum class Command { Help, Version, Backup, Flash, Restore, Info, Inspect, Service, Journal };

}  // namespace cli
