#include "cli/ServiceRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "cli/JobJournal.h"
#include "cli/StationBoard.h"
#include "core/FirmwareFile.h"
#include "core/InterruptedJob.h"
#include "core/SettingsFile.h"
#include "link/WireTrace.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "util/Helpers.h"

namespace cli {

namespace {

std::string Hex(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

std::string IdentityText(const std::optional<DeviceIdentity>& identity) {
  if (!identity) return "?";
  return Hex(static_cast<unsigned long>(identity->type), 2) + "/" + Hex(static_cast<unsigned long>(identity->version), 4);
}

// A file name as a shell takes it back.
std::string ShellWord(const std::string& text) {
  if (text.find_first_of(" \t'\"$`\\!*?;&|<>()[]{}#~") == std::string::npos && !text.empty()) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Exists(const std::string& path) { return platform::NameTaken(path); }

// What a station did, for the summary and the exit status.
struct StationEnd {
  ExitStatus status = kExitDevice;
  std::string summary;
};

class Station {
 public:
  Station(const CliOptions& options, const PortChoice& port, const std::vector<uint8_t>& firmware,
          RunEnvironment& environment, std::FILE* out, std::FILE* err, bool terminal,
          std::function<void(const ProgressView&)> observer, std::function<void(const std::string&)> step,
          bool quietProgress)
      : options_(options), port_(port), firmware_(firmware), environment_(environment), step_(std::move(step)) {
    ConsoleConfig config = ConsoleConfigFor(environment, options);
    config.out = out;
    config.err = err;
    config.terminal = terminal;
    config.observer = std::move(observer);
    config.quietProgress = quietProgress;
    ui_ = std::make_unique<ConsoleUi>(config);
  }

  StationEnd Run() {
    UiInstall install(*ui_);
    const double begin = Seconds(environment_);
    record_.start = std::chrono::system_clock::now();
    record_.command = "service";
    record_.station = port_.Label();
    record_.firmwareFile = options_.file;
    record_.firmwareSize = firmware_.size();
    record_.firmwareSha256 = Sha256Hex(firmware_);
    StationEnd end;
    end.status = Job();
    if (trace_) trace_->Flush();
    record_.end = std::chrono::system_clock::now();
    record_.result = end.status == kExitDone ? "done" : record_.steps.empty() ? "not-started" : record_.steps.back().outcome;
    record_.error = ui_->LastError();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f с", Seconds(environment_) - begin);
    end.summary = (end.status == kExitDone ? "готово" : "ошибка (" + record_.result + ")") + std::string(", МК ") +
                  IdentityText(record_.before) + " -> " + IdentityText(record_.after) + ", прошивка " +
                  options_.file + ", настройки " + (record_.backupFile.empty() ? "-" : record_.backupFile) + ", " +
                  seconds;
    if (!options_.logPath.empty()) {
      if (const int error = AppendJournal(options_.logPath, record_); error != 0) {
        ui_->ShowError("Не удалось дописать журнал " + options_.logPath + ": " + fw::SystemErrorText(error));
        if (end.status == kExitDone) end.status = kExitFile;
      }
    }
    return end;
  }

  ConsoleUi& Ui() { return *ui_; }

 private:
  // One step by the core; its outcome into the journal.
  fw::StepOutcome RunStep(const char* name, const std::string& stepText, const std::function<fw::StepOutcome()>& run) {
    if (step_) step_(stepText);
    const double begin = Seconds(environment_);
    const fw::StepOutcome outcome = run();
    if (trace_) {
      trace_->Note(core_->Link().Clock().NowMs(), std::string(name) + ": " + OutcomeName(outcome, ui_->WaitTimedOut()));
      trace_->Flush();
    }
    record_.steps.push_back({name, OutcomeName(outcome, ui_->WaitTimedOut()), Seconds(environment_) - begin});
    return outcome;
  }

  // The settings are in the backup file; the operator learns where, and how
  // to put them back later.
  void TellSettingsAreSafe(const std::string& backup) {
    ui_->Warn("Настройки МК сохранены в файле " + backup + ". Восстановить их позже: fwservice-cli restore " +
              ShellWord(backup) + " --port " + ShellWord(port_.Label()));
  }

  // The interrupted job's restore, from its checked backup, on a device that
  // gives the firmware's type and version. Nothing when the device gives
  // others (another device on the cable): the caller then starts anew.
  std::optional<ExitStatus> Resume(const fw::InterruptedJob& interrupted) {
    fw::ServiceCore& core = *core_;
    const std::string& backup = interrupted.earlier.backupFile;
    fw::FirmwareTrailer trailer;
    fw::ReadTrailer(firmware_, trailer);
    const fw::boot::Identity expected{static_cast<uint8_t>(trailer.TargetType),
                                      static_cast<uint16_t>(trailer.TargetVersion)};
    ui_->AddName(backup);
    ui_->Say("Восстановление из " + backup + ": обслуживание было прервано");
    record_.resumesStart = interrupted.earlier.start;
    record_.resumesBackup = backup;
    record_.backupFile = backup;
    record_.backupSha256 = interrupted.earlier.backupSha256;
    const fw::StepOutcome outcome = RunStep("restore", "3/3 restore", [&] {
      fw::RestoreOptions step;
      step.filePath = backup;
      step.fileBytes = interrupted.backup;
      step.verify = true;
      step.expectedIdentity = expected;
      return core.Restore(step);
    });
    if (core.IdentityKnown) {
      record_.before = record_.after = DeviceIdentity{core.LastIdentity.type, core.LastIdentity.version};
    }
    if (outcome == fw::StepOutcome::Refused && core.IdentityKnown &&
        (core.LastIdentity.type != expected.type || core.LastIdentity.version != expected.version)) {
      // Nothing was written: the record is of the new job alone.
      record_ = Fresh(record_);
      ui_->Warn("Настройки из " + backup + " не записаны: это не МК с прерванным обслуживанием. Начинается новое обслуживание.");
      return std::nullopt;
    }
    if (outcome != fw::StepOutcome::Done) {
      const ExitStatus status = StepEndStatus(outcome, *ui_, options_);
      TellSettingsAreSafe(backup);
      return status;
    }
    ui_->Say("Проверка: записанные настройки совпадают.");
    return kExitDone;
  }

  // The record as it was before a resume that wrote nothing.
  static JournalRecord Fresh(const JournalRecord& tried) {
    JournalRecord record;
    record.start = tried.start;
    record.command = tried.command;
    record.station = tried.station;
    record.devicePath = tried.devicePath;
    record.firmwareFile = tried.firmwareFile;
    record.firmwareSize = tried.firmwareSize;
    record.firmwareSha256 = tried.firmwareSha256;
    return record;
  }

  ExitStatus Job() {
    PortCore started;
    if (const ExitStatus status = StartCoreOnPort(options_, port_, environment_, *ui_, started); status != kExitDone)
      return status;
    core_ = std::move(started.core);
    serial_ = std::move(started.ownedSerial);
    record_.devicePath = started.devicePath;
    fw::ServiceCore& core = *core_;
    ui_->Say("Порт " + started.portText + ", тип " + std::to_string(options_.portType));
    if (!options_.tracePath.empty()) {
      trace_ = std::make_unique<fw::TextWireTrace>(options_.tracePath, port_.Label());
      core.Link().Trace = trace_.get();
    }

    // A job of this station that stopped between its download and its
    // restore is finished, not repeated: a new backup would save the new
    // firmware's reset settings, and the customer's would stay behind in the
    // earlier file.
    if (!options_.fresh && !options_.logPath.empty()) {
      const fw::InterruptedJob interrupted =
          fw::FindInterruptedJob(options_.logPath, port_.Label(), record_.firmwareSha256);
      if (interrupted.finding == fw::InterruptedJob::Finding::Resume) {
        if (const std::optional<ExitStatus> status = Resume(interrupted)) return *status;
      } else if (interrupted.finding == fw::InterruptedJob::Finding::NotResumed) {
        ui_->Warn("Прерванное обслуживание (" + interrupted.earlier.start + ") не продолжено: " + interrupted.why +
                  ". Начинается новое обслуживание.");
      }
    }

    const std::string backup = StationBackupPath(options_.backupDir, port_.Label(), std::time(nullptr));
    ui_->AddName(backup);
    ui_->Say("Шаг 1 из 3: сохранение настроек в " + backup);
    fw::StepOutcome outcome = RunStep("backup", "1/3 backup", [&] {
      fw::BackupOptions step;
      step.outPath = backup;
      return core.Backup(step);
    });
    if (core.IdentityKnown) record_.before = DeviceIdentity{core.LastIdentity.type, core.LastIdentity.version};
    if (outcome != fw::StepOutcome::Done) return StepEndStatus(outcome, *ui_, options_);

    // Nothing is downloaded before the settings are safe: the file read back
    // whole from the disk the core has synced it to.
    record_.backupFile = backup;
    std::vector<uint8_t> saved;
    fw::SettingsFileContent content;
    try {
      saved = fw::ReadSettingsFile(backup);
    } catch (const fw::Exception& e) {
      ui_->ShowError(e.Message());
      return kExitFile;
    }
    if (!fw::ParseSettingsFile(saved, content) || content.image.size() != static_cast<std::size_t>(fw::boot::kImageSize)) {
      ui_->ShowError("Файл настроек " + backup + " записан не целиком; прошивка не загружается.");
      return kExitFile;
    }
    record_.backupSha256 = Sha256Hex(saved);

    // The device's type and version from the backup's poll: a firmware it
    // would refuse is refused now, before the next power cycle.
    if (const std::optional<std::string> refusal = fw::DownloadRefusal(firmware_, core.LastIdentity)) {
      ui_->ShowError(*refusal);
      record_.steps.push_back({"flash", "refused", 0});
      return kExitRefused;
    }

    ui_->Say("Шаг 2 из 3: загрузка прошивки " + options_.file);
    outcome = RunStep("flash", "2/3 flash", [&] {
      fw::DownloadOptions step;
      step.filePath = options_.file;
      step.fileBytes = firmware_;
      return core.Download(step);
    });
    if (outcome != fw::StepOutcome::Done) {
      const ExitStatus status = StepEndStatus(outcome, *ui_, options_);
      TellSettingsAreSafe(backup);
      return status;
    }

    ui_->Say("Шаг 3 из 3: восстановление настроек из " + backup + " с проверкой");
    outcome = RunStep("restore", "3/3 restore", [&] {
      // A terminal lost during the download let it finish; nobody is there
      // to switch the power for the restore.
      if (ui_->TerminalLost()) return fw::StepOutcome::Cancelled;
      fw::RestoreOptions step;
      step.filePath = backup;
      step.fileBytes = saved;  // the very bytes checked above
      step.verify = true;
      return core.Restore(step);
    });
    if (core.IdentityKnown) record_.after = DeviceIdentity{core.LastIdentity.type, core.LastIdentity.version};
    if (outcome != fw::StepOutcome::Done) {
      const ExitStatus status = StepEndStatus(outcome, *ui_, options_);
      TellSettingsAreSafe(backup);
      return status;
    }
    ui_->Say("Проверка: записанные настройки совпадают.");
    return kExitDone;
  }

  const CliOptions& options_;
  PortChoice port_;
  const std::vector<uint8_t>& firmware_;
  RunEnvironment& environment_;
  std::function<void(const std::string&)> step_;
  std::unique_ptr<ConsoleUi> ui_;
  std::unique_ptr<platform::SerialApi> serial_;
  std::unique_ptr<fw::ServiceCore> core_;
  std::unique_ptr<fw::TextWireTrace> trace_;
  JournalRecord record_;
};

// The whole job's status: 0 when every station succeeded; Ctrl+C when it
// stopped any; else the first failed station's.
ExitStatus Overall(const std::vector<StationEnd>& ends) {
  ExitStatus first = kExitDone;
  for (const StationEnd& end : ends) {
    if (end.status == kExitCancelled) return kExitCancelled;
    if (first == kExitDone) first = end.status;
  }
  return first;
}

}  // namespace

std::string StationBackupPath(const std::string& folder, const std::string& station, std::time_t when) {
  std::string name;
  std::string label = station.rfind("/dev/", 0) == 0 ? station.substr(5) : station;
  for (char c : label) name += (c == '/' || c == ' ') ? '_' : c;
  const std::tm local = platform::LocalTime(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "_%Y_%m_%d_%H_%M_%S", &local);
  // The OS's own separator: a Windows name that mixes both reads oddly in
  // the messages and the journal that show it.
  const std::string stem = platform::JoinPath(folder, name + stamp);
  std::string path = stem + ".nstr";
  for (int n = 2; Exists(path); ++n) path = stem + "-" + std::to_string(n) + ".nstr";
  return path;
}

ExitStatus RunService(const CliOptions& options, RunEnvironment& environment) {
  ConsoleUi ui(ConsoleConfigFor(environment, options));

  // One device under two names (a number and its path, a link and its
  // target) would be two stations fighting over one line, as "--port 1,1".
  std::vector<std::string> devices;
  for (const PortChoice& port : options.stations) {
    const std::string device = DeviceOfPort(port, environment);
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) {
      const std::string text = "fwservice-cli: --port: порт " + fw::EscapeControls(port.Label()) +
                               " указан дважды\nСправка: fwservice-cli --help\n";
      std::fflush(environment.out);
      std::fwrite(text.data(), 1, text.size(), environment.err);
      std::fflush(environment.err);
      return kExitUsage;
    }
    devices.push_back(device);
  }

  // Everything that can be known without a device is checked before the
  // first power cycle: the firmware file as inspect checks it, the folder
  // for the backups.
  std::vector<uint8_t> firmware;
  try {
    firmware = fw::ReadFirmwareFile(options.file);
  } catch (const fw::Exception& e) {
    ui.ShowError(e.Message());
    return kExitFile;
  }
  fw::FirmwareTrailer trailer;
  fw::ReadTrailer(firmware, trailer);
  if (const std::optional<std::string> refusal =
          fw::DownloadRefusal(firmware, {trailer.TargetType, trailer.TargetVersion})) {
    ui.ShowError(*refusal);
    return kExitRefused;
  }
  if (const std::optional<RecordFileProblem> problem = RecordFilesProblem(options)) {
    ui.ShowError(problem->text);
    return problem->status;
  }
  const std::string probe = (options.backupDir.empty() ? std::string(".") : options.backupDir) + "/probe.nstr";
  if (const std::optional<std::string> problem = BackupTargetProblem(probe)) {
    ui.ShowError(*problem);
    return kExitFile;
  }

  const std::size_t count = options.stations.size();
  if (count == 1) {
    Station station(options, options.stations[0], firmware, environment, environment.out, environment.err,
                    environment.terminal, nullptr, nullptr, false);
    const StationEnd end = station.Run();
    station.Ui().Say("Итог: " + end.summary);
    return end.status;
  }

  std::vector<std::string> names;
  for (const PortChoice& port : options.stations) names.push_back(fw::EscapeControls(port.Label()));
  std::function<double()> now = environment.now;
  if (!now) now = [&environment] { return Seconds(environment); };
  std::vector<StationEnd> ends(count);
  {
    StationBoard board(environment.out, environment.err, environment.terminal, names, now, environment.columns);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        std::FILE* out = board.OpenStream(i, false);
        std::FILE* err = board.OpenStream(i, true);
        if (out == nullptr || err == nullptr) {
          if (out) StationBoard::CloseStream(out);
          if (err) StationBoard::CloseStream(err);
          ends[i].summary = "нет потока вывода";
          ends[i].status = kExitFile;
          return;
        }
        {
          Station station(
              options, options.stations[i], firmware, environment, out, err, false,
              [&board, i](const ProgressView& view) { board.Progress(i, view); },
              [&board, i](const std::string& step) { board.Step(i, step); }, environment.terminal);
          try {
            ends[i] = station.Run();
          } catch (const std::exception& e) {
            station.Ui().ShowError(e.what());
            ends[i].summary = std::string("ошибка: ") + e.what();
            ends[i].status = kExitDevice;
          }
        }
        StationBoard::CloseStream(out);
        StationBoard::CloseStream(err);
        board.Result(i, ends[i].status == kExitDone ? "готово" : "ошибка, код " + std::to_string(ends[i].status));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }  // the table's last drawing stays above the summary

  std::fflush(environment.err);
  std::string summary = "Итог:\n";
  for (std::size_t i = 0; i < count; ++i) summary += "  " + names[i] + ": " + fw::EscapeControls(ends[i].summary) + "\n";
  std::fputs(summary.c_str(), environment.out);
  std::fflush(environment.out);
  return Overall(ends);
}

}  // namespace cli
