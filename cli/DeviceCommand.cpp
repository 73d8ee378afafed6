/*
 * Holds the shared steps of the device commands. Before any device is touched, it checks that a
 * backup can be saved at its target, that --log and --trace name neither the file being read nor
 * the one being written, and that both can be appended to. RefuseRecordFiles turns those record
 * checks into an exit status. ConsoleConfigFor builds the console from the run environment and the
 * options, and StartCoreOnPort opens the station's port through the settings store that the window
 * also reads. StepEndStatus then maps the step's outcome to an exit status, telling a --timeout
 * apart from an interrupt.
 */
#include "cli/DeviceCommand.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/StationPort.h"
#include "platform/AppendFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "util/ProgramFolder.h"
#include "util/IniStore.h"

namespace cli {

namespace {

// The window's executable: the tool reads the same settings store it does,
// so "--port N" and the stored port mean what they mean in the window.
constexpr char kProgramName[] = "fwservice";

// %g drops trailing zeros: 30 prints as "30" and 2.5 as "2.5". Any double in %g form fits in the
// 32-character buffer.
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace


// Why a backup could not be saved as path (empty: under a dated name in the
// current folder), known before the operator is asked to power-cycle
// anything; nothing when it can. Nothing is created or changed here: the
// file itself is written only once every block has been read.
std::optional<std::string> BackupTargetProblem(const std::string& path) {
  // A name ending in a separator, such as "out/", names a folder even when that folder does not
  // exist yet.
  if (platform::EndsWithSeparator(path)) {
    return "Нельзя записать файл настроек " + path + ": нужно имя файла, а не папки.";
  }
  // The checks run in order, and the first that fails supplies the message. An existing folder
  // gets the system's text for EISDIR.
  if (!path.empty() && platform::KindOf(path) == platform::PathKind::kFolder) {
    return "Нельзя записать файл настроек " + path + ": " + fw::SystemErrorText(EISDIR) + ".";
  }
  // Refuses an existing name that is not a regular file.
  if (!path.empty() && !platform::MayReplace(path)) {
    return "Нельзя записать файл настроек " + path + ": это не обычный файл, его программа не заменяет.";
  }
  // With no path, the dated name goes into the current folder, so that folder must accept a new
  // file.
  const std::string folder = path.empty() ? std::string(".") : platform::FolderOf(path);
  // A nonzero return is an errno value, turned into the system's text.
  if (const int error = platform::NewFileError(folder)) {
    return "Нельзя записать файл настроек в папку " + folder + ": " + fw::SystemErrorText(error) + ".";
  }
  // An existing file that may not be replaced is reported with the text for EPERM.
  if (!path.empty() && !platform::MayReplaceFile(path)) {
    return "Нельзя заменить файл " + path + ": " + fw::SystemErrorText(EPERM) + ".";
  }
  return std::nullopt;
}

namespace {

// Whether two names are one file: the same device and inode once links are
// followed, or, for names not made yet, the same name in the same folder.
bool SameFile(const std::string& a, const std::string& b) {
  // An empty name is never the same file as anything, so unset options never clash.
  if (a.empty() || b.empty()) return false;
  const platform::FileStamp first = platform::StampOf(a);
  const platform::FileStamp second = platform::StampOf(b);
  // If only one of the two names exists, they are different files. If both exist, they must share
  // the same device and inode.
  if (first.exists || second.exists) {
    return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
  }
  // Neither name exists yet: the two folders must be one folder and the final names equal as
  // strings. So "a/x.log" and "./a/x.log" are the same file.
  const platform::FileStamp firstFolder = platform::StampOf(platform::FolderOf(a));
  const platform::FileStamp secondFolder = platform::StampOf(platform::FolderOf(b));
  return firstFolder.exists && secondFolder.exists && firstFolder.device == secondFolder.device &&
         firstFolder.inode == secondFolder.inode && platform::NameOf(a) == platform::NameOf(b);
}

}  // namespace

namespace {

// The journal and the trace as the options name them.
struct RecordFile {
  // Refers into the options rather than copying them, so the vector from RecordFiles must not
  // outlive the options it was built from.
  const std::string& path;
  const char* option;
  const char* failure;
};

std::vector<RecordFile> RecordFiles(const CliOptions& options) {
  return {{options.logPath, "--log", "Не удалось дописать журнал "},
          {options.tracePath, "--trace", "Не удалось записать трассировку "}};
}

}  // namespace

std::optional<std::string> RecordFilesClash(const CliOptions& options) {
  // Only flash, restore and service read options.file. For any other command this stays empty and
  // so matches nothing.
  const std::string read = options.command == Command::Flash || options.command == Command::Restore ||
                                    options.command == Command::Service
                                ? options.file
                                : std::string();
  // Only backup writes a file named on the line. Without --out the dated name is not known here
  // and is not compared.
  const std::string written = options.command == Command::Backup ? options.outPath : std::string();
  for (const RecordFile& record : RecordFiles(options)) {
    if (record.path.empty()) continue;
    // Each record file is compared with the file read and the file written. The first match found
    // is returned.
    for (const std::string* other : {&read, &written}) {
      if (SameFile(record.path, *other)) {
        return std::string(record.option) + " " + record.path + ": это тот же файл, что и " + *other +
               "; выберите для него другое имя.";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> RecordFilesUnwritable(const CliOptions& options) {
  for (const RecordFile& record : RecordFiles(options)) {
    if (record.path.empty()) continue;
    // Appending an empty string checks that the path accepts appending without adding any bytes.
    // --log is checked before --trace, and the first failure is returned.
    if (const int error = platform::AppendToFile(record.path, std::string()); error != 0) {
      return record.failure + record.path + ": " + fw::SystemErrorText(error);
    }
  }
  return std::nullopt;
}

// A clash is the operator's choice of names, so it gives kExitUsage and is checked first. A file
// that cannot be appended to gives kExitFile. Nothing returned means the command may go on.
std::optional<ExitStatus> RefuseRecordFiles(const CliOptions& options, ConsoleUi& ui) {
  if (const std::optional<std::string> clash = RecordFilesClash(options)) {
    ui.ShowError(*clash);
    return kExitUsage;
  }
  if (const std::optional<std::string> problem = RecordFilesUnwritable(options)) {
    ui.ShowError(*problem);
    return kExitFile;
  }
  return std::nullopt;
}

ConsoleConfig ConsoleConfigFor(const RunEnvironment& environment, const CliOptions& options) {
  ConsoleConfig config;
  config.out = environment.out;
  config.err = environment.err;
  config.terminal = environment.terminal;
  config.columns = environment.columns;
  config.waitTimeoutSeconds = options.timeoutSeconds;
  config.now = environment.now;
  config.interrupted = environment.interrupted;
  config.terminalLost = environment.terminalLost;
  // Every name the operator typed is listed, so ConsoleUi escapes control characters wherever that
  // name appears in a line. Empty entries are skipped there.
  config.names = {options.file, options.outPath, options.logPath, options.tracePath, options.portPath, options.backupDir};
  for (const PortChoice& station : options.stations) config.names.push_back(station.Label());
  return config;
}

// A cancelled step is reported as a timeout only when the console's wait ran out. With --timeout
// 30, the warning ends "за 30 с." and the status is kExitTimeout.
ExitStatus StepEndStatus(fw::StepOutcome outcome, ConsoleUi& ui, const CliOptions& options) {
  if (outcome != fw::StepOutcome::Cancelled) return StatusOf(outcome);
  if (ui.WaitTimedOut()) {
    ui.Warn("Загрузчик не ответил за " + SecondsText(options.timeoutSeconds.value_or(0)) + " с.");
    return kExitTimeout;
  }
  ui.Warn("Прервано.");
  return kExitCancelled;
}

// Uses the steady clock by default, as ConsoleUi does, so durations measured here and there agree.
double Seconds(const RunEnvironment& environment) {
  if (environment.now) return environment.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Help, and any value the switch does not name, yields "help".
const char* CommandName(Command command) {
  switch (command) {
    case Command::Backup: return "backup";
    case Command::Flash: return "flash";
    case Command::Restore: return "restore";
    case Command::Info: return "info";
    case Command::Inspect: return "inspect";
    case Command::Service: return "service";
    case Command::Version: return "version";
    case Command::Journal: return "journal";
    case Command::Help: break;
  }
  return "help";
}

// A timed-out wait is recorded as "timeout" whatever the step's own outcome was.
std::string OutcomeName(fw::StepOutcome outcome, bool timedOut) {
  return timedOut ? "timeout" : fw::StepOutcomeName(outcome);
}

namespace {

// A store path given by the environment wins. Otherwise the path follows from the executable
// folder and the config home, so the tool reads the window's own store.
std::string StorePathOf(const RunEnvironment& environment) {
  return environment.iniPath.empty()
             ? fw::IniStore::PathFor(fw::ExecutableFolder() + "/" + kProgramName, fw::IniStore::ConfigHome())
             : environment.iniPath;
}

}  // namespace

// Resolves only the device behind the port. The setup sets no lock folder, port type, trace or
// platform.
std::string DeviceOfPort(const PortChoice& port, const RunEnvironment& environment) {
  fw::StationPortSetup setup;
  setup.port = port;
  setup.storePath = StorePathOf(environment);
  setup.devRoot = environment.devRoot;
  setup.sysRoot = environment.sysRoot;
  return fw::StationDevice(setup);
}

ExitStatus StartCoreOnPort(const CliOptions& options, const PortChoice& port, RunEnvironment& environment,
                           ConsoleUi& ui, std::function<std::string(fw::StepOutcome)> outcomeWord, PortCore& out) {
  fw::StationPortSetup setup;
  setup.port = port;
  setup.storePath = StorePathOf(environment);
  setup.portType = options.portType;
  setup.devRoot = environment.devRoot;
  setup.sysRoot = environment.sysRoot;
  setup.lockDir = environment.lockDir;
  setup.platform = environment.platform;
  // The trace is set up only with --trace. The station's label starts each of its lines, and
  // outcomeWord names how the step ended.
  if (!options.tracePath.empty()) {
    setup.trace.path = options.tracePath;
    setup.trace.station = port.Label();
    setup.trace.outcomeWord = std::move(outcomeWord);
  }
  fw::StationPort started;
  const fw::StationPort::Failure failure = fw::OpenStationPort(
      setup, started, [&ui](const std::string& text) { ui.ShowError(text); },
      [&ui](const std::string& text) { ui.Warn(text); });
  // The results are taken over even on failure, so the caller may see a partial core, port text or
  // device path.
  out.core = std::move(started.core);
  out.portText = started.portText;
  out.devicePath = started.devicePath;
  switch (failure) {
    case fw::StationPort::Failure::None: return kExitDone;
    case fw::StationPort::Failure::File: return kExitFile;
    case fw::StationPort::Failure::Device: return kExitDevice;
    case fw::StationPort::Failure::Usage: return kExitUsage;
  }
  // A Failure value outside the switch counts as a device failure.
  return kExitDevice;
}

}  // namespace cli
