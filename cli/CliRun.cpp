/*
 * Runs one device command of fwservice-cli (backup, flash, restore or info) against a core started
 * on one port. The order is: read and check files, refuse record files, start the core, run the
 * step, turn its outcome into an exit status, and optionally append a journal record. The file
 * bytes read at the start are handed to the core and hashed into the journal, so both describe the
 * same content.
 */
#include "cli/CliRun.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/ConsoleUi.h"
#include "cli/JobJournal.h"
#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/ServiceCore.h"
#include "core/SettingsFile.h"
#include "platform/Exception.h"

namespace cli {

namespace {

// Uppercase hex, zero-padded to `digits`. For example, Hex(0x1A, 4) gives "0x001A".
std::string Hex(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

}  // namespace

ExitStatus RunCommand(const CliOptions& options, RunEnvironment& environment) {
  ConsoleUi ui(ConsoleConfigFor(environment, options));
  UiInstall install(ui);

  // Files first: the operator is not asked to power-cycle the device for a
  // file that cannot even be read (the window's dialog accepts only existing
  // files, too).
  std::vector<uint8_t> chosenFile;
  // The file is read before the core starts, so an unreadable file exits with kExitFile without
  // touching the port.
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

  if (const std::optional<ExitStatus> refused = RefuseRecordFiles(options, ui)) return *refused;

  PortCore started;
  // The trace says "timeout" where the exit status does.
  const auto outcomeWord = [&ui](fw::StepOutcome outcome) {
    return OutcomeName(outcome, outcome == fw::StepOutcome::Cancelled && ui.WaitTimedOut());
  };
  // Any status other than done is returned directly, and nothing is written to the journal.
  if (const ExitStatus status = StartCoreOnPort(options, PortChoice{options.portNumber, options.portPath}, environment,
                                                ui, outcomeWord, started);
      status != kExitDone) {
    return status;
  }
  fw::ServiceCore& core = *started.core;
  ui.Say("Порт " + started.portText + ", тип " + std::to_string(options.portType));
  JournalRecord record;
  record.start = std::chrono::system_clock::now();
  // The step clock starts after the core is up, so the journal's step time covers only the
  // command.
  const double stepStart = Seconds(environment);

  fw::StepOutcome outcome = fw::StepOutcome::NotStarted;
  // Only the info command fills type and version.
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
    // These commands are handled before RunCommand is reached; they return a usage status without
    // a journal record.
    case Command::Help:
    case Command::Version:
    case Command::Service:
    case Command::Inspect:
    case Command::Journal:
      return kExitUsage;
  }

  if (options.command == Command::Restore && options.verify && outcome == fw::StepOutcome::Done) {
    ui.Say("Проверка: записанные настройки совпадают.");
  }
  ExitStatus status = StepEndStatus(outcome, ui, options);

  // The record is written only when a journal path is set. A failed append turns a successful run
  // into kExitFile but leaves any other failure status as it is.
  if (!options.logPath.empty()) {
    record.end = std::chrono::system_clock::now();
    record.command = CommandName(options.command);
    record.station = PortChoice{options.portNumber, options.portPath}.Label();
    record.devicePath = started.devicePath;
    // The device's identity before the step is recorded only if the core learned one.
    if (const std::optional<fw::boot::Identity> device = core.LastIdentity())
      record.before = DeviceIdentity{device->type, device->version};
    if (options.command == Command::Flash) {
      record.firmwareFile = options.file;
      record.firmwareSize = chosenFile.size();
      record.firmwareSha256 = Sha256Hex(chosenFile);
    }
    // The backup's hash is read from the file the core wrote, and only when the backup finished.
    if (options.command == Command::Backup && outcome == fw::StepOutcome::Done) {
      record.backupFile = core.LastBackupName();
      record.backupSha256 = FileSha256Hex(core.LastBackupName());
    }
    if (options.command == Command::Restore) {
      record.backupFile = options.file;
      record.backupSha256 = Sha256Hex(chosenFile);
    }
    // Passing status == kExitTimeout makes the journal's result word match the exit status.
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
