#include "cli/CliRun.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/Ports.h"
#include "core/ServiceCore.h"
#include "core/SettingsFile.h"
#include "cli/ConsoleUi.h"
#include "cli/JobJournal.h"
#include "link/WireTrace.h"
#include "cli/Inspect.h"
#include "platform/AppendFile.h"
#include "platform/FileSystem.h"
#include "platform/SystemSerial.h"
#include "platform/PortMap.h"
#include "platform/Process.h"
#include "platform/Exception.h"
#include "util/ProgramFolder.h"
#include "util/IniStore.h"
#include "util/PortTexts.h"

namespace cli {

namespace {

// The window's executable: the tool reads the same settings store it does,
// so "--port N" and the stored port mean what they mean in the window.
constexpr char kProgramName[] = "fwservice";

std::string Hex(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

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
  if (platform::EndsWithSeparator(path)) {
    return "Нельзя записать файл настроек " + path + ": нужно имя файла, а не папки.";
  }
  if (!path.empty() && platform::KindOf(path) == platform::PathKind::kFolder) {
    return "Нельзя записать файл настроек " + path + ": " + fw::SystemErrorText(EISDIR) + ".";
  }
  if (!path.empty() && !platform::MayReplace(path)) {
    return "Нельзя записать файл настроек " + path + ": это не обычный файл, его программа не заменяет.";
  }
  const std::string folder = path.empty() ? std::string(".") : platform::FolderOf(path);
  if (const int error = platform::NewFileError(folder)) {
    return "Нельзя записать файл настроек в папку " + folder + ": " + fw::SystemErrorText(error) + ".";
  }
  if (!path.empty() && !platform::MayReplaceFile(path)) {
    return "Нельзя заменить файл " + path + ": " + fw::SystemErrorText(EPERM) + ".";
  }
  return std::nullopt;
}

namespace {

// Whether two names are one file: the same device and inode once links are
// followed, or, for names not made yet, the same name in the same folder.
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const platform::FileStamp first = platform::StampOf(a);
  const platform::FileStamp second = platform::StampOf(b);
  if (first.exists || second.exists) {
    return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
  }
  const platform::FileStamp firstFolder = platform::StampOf(platform::FolderOf(a));
  const platform::FileStamp secondFolder = platform::StampOf(platform::FolderOf(b));
  return firstFolder.exists && secondFolder.exists && firstFolder.device == secondFolder.device &&
         firstFolder.inode == secondFolder.inode && platform::NameOf(a) == platform::NameOf(b);
}

}  // namespace

std::optional<RecordFileProblem> RecordFilesProblem(const CliOptions& options) {
  struct Record {
    const std::string& path;
    const char* option;
    const char* failure;
  };
  const Record records[] = {{options.logPath, "--log", "Не удалось дописать журнал "},
                            {options.tracePath, "--trace", "Не удалось записать трассировку "}};
  const std::string read = options.command == Command::Flash || options.command == Command::Restore ||
                                    options.command == Command::Service
                                ? options.file
                                : std::string();
  const std::string written = options.command == Command::Backup ? options.outPath : std::string();
  for (const Record& record : records) {
    if (record.path.empty()) continue;
    for (const std::string* other : {&read, &written}) {
      if (SameFile(record.path, *other)) {
        return RecordFileProblem{std::string(record.option) + " " + record.path + ": это тот же файл, что и " + *other +
                                     "; выберите для него другое имя.",
                                 kExitUsage};
      }
    }
  }
  for (const Record& record : records) {
    if (record.path.empty()) continue;
    if (const int error = platform::AppendToFile(record.path, std::string()); error != 0) {
      return RecordFileProblem{record.failure + record.path + ": " + fw::SystemErrorText(error), kExitFile};
    }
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
  config.names = {options.file, options.outPath, options.logPath, options.tracePath, options.portPath, options.backupDir};
  for (const PortChoice& station : options.stations) config.names.push_back(station.Label());
  return config;
}

ExitStatus StepEndStatus(fw::StepOutcome outcome, ConsoleUi& ui, const CliOptions& options) {
  if (outcome != fw::StepOutcome::Cancelled) return StatusOf(outcome);
  if (ui.WaitTimedOut()) {
    ui.Warn("Загрузчик не ответил за " + SecondsText(options.timeoutSeconds.value_or(0)) + " с.");
    return kExitTimeout;
  }
  ui.Warn("Прервано.");
  return kExitCancelled;
}

double Seconds(const RunEnvironment& environment) {
  if (environment.now) return environment.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

std::string OutcomeName(fw::StepOutcome outcome, bool timedOut) {
  return timedOut ? "timeout" : fw::StepOutcomeName(outcome);
}

namespace {

std::string StorePathOf(const RunEnvironment& environment) {
  return environment.iniPath.empty()
             ? fw::IniStore::PathFor(fw::ExecutableFolder() + "/" + kProgramName, fw::IniStore::ConfigHome())
             : environment.iniPath;
}

}  // namespace

std::string DeviceOfPort(const PortChoice& port, const RunEnvironment& environment) {
  std::string path = port.path;
  if (path.empty() && port.number > 0) {
    const fw::IniStore store(StorePathOf(environment), fw::IniStore::kReadOnly);
    platform::PortMapConfig portConfig = fw::PortMapFromStore(store);
    portConfig.devRoot = environment.devRoot;
    portConfig.sysRoot = environment.sysRoot;
    path = platform::PortMap(portConfig).PathFor(port.number);
  }
  if (path.empty()) return port.Label();
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::u8path(path), error);
  return error ? path : resolved.u8string();
}

ExitStatus StartCoreOnPort(const CliOptions& options, const PortChoice& port, RunEnvironment& environment,
                           ConsoleUi& ui, PortCore& out) {
  fw::StationPortSetup setup;
  setup.port = port;
  // The window's store, only read: the tool makes no file of its own (not
  // even a temporary one that a signal at the wrong moment would leave), and
  // a store that does not exist yet reads as empty.
  setup.storePath = StorePathOf(environment);
  setup.portType = options.portType;
  setup.devRoot = environment.devRoot;
  setup.sysRoot = environment.sysRoot;
  setup.lockDir = environment.lockDir;
  setup.platform = environment.platform;
  fw::StationPort started;
  const fw::StationPort::Failure failure = fw::OpenStationPort(
      setup, started, [&ui](const std::string& text) { ui.ShowError(text); },
      [&ui](const std::string& text) { ui.Warn(text); });
  out.ownedSerial = std::move(started.ownedSerial);
  out.core = std::move(started.core);
  out.portText = started.portText;
  out.devicePath = started.devicePath;
  switch (failure) {
    case fw::StationPort::Failure::None: return kExitDone;
    case fw::StationPort::Failure::File: return kExitFile;
    case fw::StationPort::Failure::Device: return kExitDevice;
    case fw::StationPort::Failure::Usage: return kExitUsage;
  }
  return kExitDevice;
}

ExitStatus RunCommand(const CliOptions& options, RunEnvironment& environment) {
  ConsoleUi ui(ConsoleConfigFor(environment, options));
  UiInstall install(ui);

  // Files first: the operator is not asked to power-cycle the device for a
  // file that cannot even be read (the window's dialog accepts only existing
  // files, too).
  std::vector<uint8_t> chosenFile;
  if (options.command == Command::Flash || options.command == Command::Restore) {
    try {
      chosenFile = options.command == Command::Flash ? fw::ReadFirmwareFile(options.file)
                                                     : fw::ReadSettingsFile(options.file);
    } catch (const fw::Exception& e) {
      ui.ShowError(e.Message());
      return kExitFile;
    }
  }
  if (options.command == Command::Backup) {
    if (const std::optional<std::string> problem = BackupTargetProblem(options.outPath)) {
      ui.ShowError(*problem);
      return kExitFile;
    }
  }

  if (const std::optional<RecordFileProblem> problem = RecordFilesProblem(options)) {
    ui.ShowError(problem->text);
    return problem->status;
  }

  PortCore started;
  if (const ExitStatus status = StartCoreOnPort(options, PortChoice{options.portNumber, options.portPath}, environment,
                                                ui, started);
      status != kExitDone) {
    return status;
  }
  fw::ServiceCore& core = *started.core;
  ui.Say("Порт " + started.portText + ", тип " + std::to_string(options.portType));
  std::unique_ptr<fw::TextWireTrace> trace;
  if (!options.tracePath.empty()) {
    trace = std::make_unique<fw::TextWireTrace>(options.tracePath, PortChoice{options.portNumber, options.portPath}.Label());
    core.Link().Trace = trace.get();
  }
  JournalRecord record;
  record.start = std::chrono::system_clock::now();
  const double stepStart = Seconds(environment);

  fw::StepOutcome outcome = fw::StepOutcome::NotStarted;
  uint8_t type = 0;
  uint16_t version = 0;
  switch (options.command) {
    case Command::Backup: {
      fw::BackupOptions backup;
      backup.outPath = options.outPath;
      outcome = core.Backup(backup);
      break;
    }
    case Command::Flash: {
      fw::DownloadOptions download;
      download.filePath = options.file;
      download.fileBytes = chosenFile;
      outcome = core.Download(download);
      break;
    }
    case Command::Restore: {
      fw::RestoreOptions restore;
      restore.filePath = options.file;
      restore.fileBytes = chosenFile;
      restore.verify = options.verify;
      outcome = core.Restore(restore);
      break;
    }
    case Command::Info:
      outcome = core.QueryIdentity(type, version);
      if (outcome == fw::StepOutcome::Done) {
        ui.Say("Тип МК: " + Hex(type, 2));
        ui.Say("Версия МК: " + Hex(version, 4) +
               (fw::boot::IsAcceptedVersion(version) ? ", программа её принимает" : ", программа её не принимает"));
      }
      break;
    case Command::Help:
    case Command::Version:
    case Command::Service:
    case Command::Inspect:
      return kExitUsage;
  }

  if (options.command == Command::Restore && options.verify && outcome == fw::StepOutcome::Done) {
    ui.Say("Проверка: записанные настройки совпадают.");
  }
  ExitStatus status = StepEndStatus(outcome, ui, options);
  if (trace) {
    trace->Note(core.Link().Clock().NowMs(), std::string(CommandName(options.command)) + ": " +
                                                 OutcomeName(outcome, status == kExitTimeout));
    trace->Flush();
  }

  if (!options.logPath.empty()) {
    record.end = std::chrono::system_clock::now();
    record.command = CommandName(options.command);
    record.station = PortChoice{options.portNumber, options.portPath}.Label();
    record.devicePath = started.devicePath;
    if (core.IdentityKnown) record.before = DeviceIdentity{core.LastIdentity.type, core.LastIdentity.version};
    if (options.command == Command::Flash) {
      record.firmwareFile = options.file;
      record.firmwareSize = chosenFile.size();
      record.firmwareSha256 = Sha256Hex(chosenFile);
    }
    if (options.command == Command::Backup && outcome == fw::StepOutcome::Done) {
      record.backupFile = core.LastBackupName();
      record.backupSha256 = FileSha256Hex(core.LastBackupName());
    }
    if (options.command == Command::Restore) {
      record.backupFile = options.file;
      record.backupSha256 = Sha256Hex(chosenFile);
    }
    const std::string result = OutcomeName(outcome, status == kExitTimeout);
    record.steps.push_back({record.command, result, Seconds(environment) - stepStart});
    record.result = result;
    record.error = ui.LastError();
    if (const int error = AppendJournal(options.logPath, record); error != 0) {
      ui.ShowError("Не удалось дописать журнал " + options.logPath + ": " + fw::SystemErrorText(error));
      if (status == kExitDone) status = kExitFile;
    }
  }
  return status;
}

}  // namespace cli
