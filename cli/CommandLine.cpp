// CommandLine: reading fwservice-cli's command line — the options' values,
// the command word and its file, the stations of service — into CliOptions.
#include "cli/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/OptionRules.h"
#include "cli/SplitLine.h"
#include "core/JobJournal.h"
#include "platform/FileSystem.h"

namespace cli {

namespace {

bool ParseTimeout(const std::string& text, CliOptions& options, std::string& error) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0) {
    error = "--timeout: нужно неотрицательное число секунд, а не \"" + text + "\"";
    return false;
  }
  options.timeoutSeconds = value;
  return true;
}

}  // namespace

ExitStatus StatusOf(fw::StepOutcome outcome) {
  switch (outcome) {
    case fw::StepOutcome::Done: return kExitDone;
    case fw::StepOutcome::Refused: return kExitRefused;
    case fw::StepOutcome::Cancelled: return kExitCancelled;
    case fw::StepOutcome::FileError: return kExitFile;
    case fw::StepOutcome::NotStarted:
    case fw::StepOutcome::DeviceError:
    case fw::StepOutcome::Busy: return kExitDevice;
  }
  return kExitDevice;
}

namespace {

// The options' values, each checked on its own.
bool ReadValues(const SplitLine& line, CliOptions& options, bool& portListed, std::string& error) {
  portListed = false;  // a list or range in one value
  for (const std::string& text : line.ports) {
    std::vector<PortChoice> named;
    if (!fw::ParsePortList(text, named, error)) return false;
    portListed = portListed || named.size() > 1;
    options.stations.insert(options.stations.end(), named.begin(), named.end());
  }
  if (!options.stations.empty()) {
    options.portNumber = options.stations.back().number;
    options.portPath = options.stations.back().path;
  }
  if (line.Given("--port-type")) {
    if (line.portType != "0" && line.portType != "1" && line.portType != "2") {
      error = "--port-type: нужно 0, 1 или 2, а не \"" + line.portType + "\"";
      return false;
    }
    options.portType = line.portType[0] - '0';
  }
  if (line.Given("--timeout") && !ParseTimeout(line.timeout, options, error)) return false;
  if (line.Given("--out") && line.out.empty()) {
    error = "--out: пустое имя файла";
    return false;
  }
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"--log", &line.logPath},
                                   {"--trace", &line.tracePath}, {"--backup-dir", &line.backupDir}}) {
    if (line.Given(name) && text->empty()) {
      error = std::string(name) + ": пустое имя";
      return false;
    }
  }
  options.outPath = line.out;
  options.verify = line.verify;
  options.backupDir = line.backupDir;
  options.logPath = line.logPath;
  // The user's own journal, the one the window keeps.
  if (options.logPath == kUserJournal) {
    options.logPath = fw::DefaultJournalPath();
    if (options.logPath.empty()) {
      error = "--log default: у пользователя нет папки для данных программ";
      return false;
    }
    options.logToUserJournal = true;
  }
  options.csv = line.csv;
  options.fresh = line.fresh;
  options.tracePath = line.tracePath;
  return true;
}

// The command word and its file, with nothing left over.
bool ReadCommand(const std::vector<std::string>& positional, CliOptions& options, std::string& error) {
  if (positional.empty()) {
    error = "не указана команда (backup, flash, restore, info, inspect, service)";
    return false;
  }
  const CommandInfo* info = FindCommand(positional[0]);
  if (info == nullptr) {
    error = "неизвестная команда: " + positional[0];
    return false;
  }
  options.command = info->command;
  const std::string name = info->name;
  if (info->takesFile && !(info->fileOptional && positional.size() < 2)) {
    if (positional.size() < 2 || positional[1].empty()) {
      error = name + ": не указан файл";
      return false;
    }
    options.file = positional[1];
  }
  const std::size_t expected = info->takesFile ? 2 : 1;
  if (positional.size() > expected) {
    error = name + ": лишний аргумент \"" + positional[expected] + "\"";
    return false;
  }
  return true;
}

// service runs a station per port, each port once; every other command talks
// to one device, the last one named. None when the ports fit the command.
std::optional<std::string> StationsProblem(CliOptions& options, bool portListed) {
  if (options.command == Command::Service) {
    if (options.stations.empty()) return "service: не указан --port";
    // The same port twice in one job would be two stations fighting over one line.
    for (std::size_t i = 0; i < options.stations.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (options.stations[j] == options.stations[i])
          return "--port: порт " + options.stations[i].Label() + " указан дважды";
      }
    }
    return std::nullopt;
  }
  // One device: a later --port replaces an earlier one, as the last value
  // of every other option wins, so a script can override a port named
  // earlier on its line.
  if (portListed) return "--port: несколько портов сразу бывает только у service";
  if (!options.stations.empty()) options.stations.assign(1, options.stations.back());
  return std::nullopt;
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv) {
  ParseResult result;
  CliOptions& options = result.options;
  SplitLine line;
  if (!Split(argc, argv, line, result.error)) return result;

  std::vector<std::string> positional = line.positional;
  const std::string firstWord = positional.empty() ? std::string() : positional[0];
  if (line.help) {
    const CommandInfo* info = FindCommand(firstWord);
    options = CliOptions{};
    options.command = Command::Help;
    options.helpFor = info != nullptr ? info->command : Command::Help;
    result.ok = true;
    return result;
  }
  if (line.version) {
    options = CliOptions{};
    options.command = Command::Version;
    result.ok = true;
    return result;
  }
  bool optionsEnded = false;
  for (const std::string& extra : line.extras) {
    if (!optionsEnded && extra == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && !extra.empty() && extra[0] == '-' && extra != "-") {
      result.error = "неизвестный параметр: " + extra;
      return result;
    }
    positional.push_back(extra);
  }
  bool portListed = false;
  if (!ReadValues(line, options, portListed, result.error)) return result;
  if (!ReadCommand(positional, options, result.error)) return result;
  if (const OptionRule* broken = BrokenRule(line, options.command)) {
    result.error = broken->error;
    return result;
  }
  if (std::optional<std::string> problem = StationsProblem(options, portListed)) {
    result.error = std::move(*problem);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace cli
