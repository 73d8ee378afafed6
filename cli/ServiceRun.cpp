/*
 * Runs the `service` command: RunService first checks everything that needs no device (no device
 * given twice, the firmware file and whether it may be downloaded, the record files, the backup
 * folder), then runs one Station per port. A Station builds its own ConsoleUi, starts a core on
 * its port, hands it to fw::StationJob and fills a JournalRecord that is appended to the journal
 * when a log path is given. With one port the station writes straight to the process's streams;
 * with several, each runs on its own thread and writes through streams of a shared StationBoard.
 * Overall folds the stations' statuses into the exit status.
 */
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
#include "core/StationJob.h"
#include "core/SettingsFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "util/SafeText.h"

namespace cli {

namespace {

// "0x" and the value in upper-case hex, zero-padded to `digits`, e.g. Hex(0x1A, 4) gives "0x001A".
std::string Hex(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

// "?" when the identity is unknown, else type and version, e.g. type 5 and version 0x102 give
// "0x05/0x0102".
std::string IdentityText(const std::optional<DeviceIdentity>& identity) {
  if (!identity) return "?";
  return Hex(static_cast<unsigned long>(identity->type), 2) + "/" + Hex(static_cast<unsigned long>(identity->version), 4);
}

// A file name as a shell takes it back.
std::string ShellWord(const std::string& text) {
  // A non-empty text with none of these characters goes out as is; anything else is single-quoted,
  // each ' becoming '\'' (close, escaped quote, reopen), so it's gives 'it'\''s' and the empty
  // name gives ''.
  if (text.find_first_of(" \t'\"$`\\!*?;&|<>()[]{}#~") == std::string::npos && !text.empty()) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a station did, for the summary and the exit status.
struct StationEnd {
  // Until a run sets it, an end counts as a device failure.
  ExitStatus status = kExitDevice;
  std::string summary;
};

class Station {
 public:
  // The console is configured from the environment and options, then given this station's streams,
  // terminal flag, progress observer and quiet flag; step may be empty, and then StepStarting
  // reports nothing.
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
    // The record is filled before the job so that a station that never starts still has its port,
    // firmware name, size and hash in the journal.
    record_.start = std::chrono::system_clock::now();
    record_.command = "service";
    record_.station = port_.Label();
    record_.firmwareFile = options_.file;
    record_.firmwareSize = firmware_.size();
    record_.firmwareSha256 = Sha256Hex(firmware_);
    StationEnd end;
    end.status = Job();
    record_.end = std::chrono::system_clock::now();
    // "done" on success; otherwise the last recorded step's outcome, or "not-started" when no step
    // was recorded.
    record_.result = end.status == kExitDone ? "done" : record_.steps.empty() ? "not-started" : record_.steps.back().outcome;
    record_.error = ui_->LastError();
    char seconds[32];
    // Elapsed time by the environment's clock, one decimal, e.g. 12.34 s gives "12.3 с".
    std::snprintf(seconds, sizeof seconds, "%.1f с", Seconds(environment_) - begin);
    end.summary = (end.status == kExitDone ? "готово" : "ошибка (" + record_.result + ")") + std::string(", МК ") +
                  IdentityText(record_.before) + " -> " + IdentityText(record_.after) + ", прошивка " +
                  options_.file + ", настройки " + (record_.backupFile.empty() ? "-" : record_.backupFile) + ", " +
                  seconds;
    if (!options_.logPath.empty()) {
      // A journal that cannot be appended to turns a success into kExitFile; a failure keeps its
      // own status.
      if (const int error = AppendJournal(options_.logPath, record_); error != 0) {
        ui_->ShowError("Не удалось дописать журнал " + options_.logPath + ": " + fw::SystemErrorText(error));
        if (end.status == kExitDone) end.status = kExitFile;
      }
    }
    return end;
  }

  ConsoleUi& Ui() { return *ui_; }

 private:
  // The job's words on this station's console, its steps on the board.
  class Events : public fw::StationJobEvents {
   public:
    explicit Events(Station& station) : station_(station) {}
    void Say(const std::string& text) override { station_.ui_->Say(text); }
    void Warn(const std::string& text) override { station_.ui_->Warn(text); }
    void Error(const std::string& text) override { station_.ui_->ShowError(text); }
    void NameFile(const std::string& path) override { station_.ui_->AddName(path); }
    void StepStarting(int number, const char* name) override {
      // Steps are numbered out of three, e.g. "2/3 download".
      if (station_.step_) station_.step_(std::to_string(number) + "/3 " + name);
    }
    std::string OutcomeText(fw::StepOutcome outcome) override {
      return OutcomeName(outcome, station_.ui_->WaitTimedOut());
    }
    // The job is stopped before the restore once the console reports its terminal lost.
    bool StopBeforeRestore() override { return station_.ui_->TerminalLost(); }

   private:
    Station& station_;
  };

  // The settings are in the backup file; the operator learns where, and how
  // to put them back later.
  void TellSettingsAreSafe(const std::string& backup) {
    ui_->Warn("Настройки МК сохранены в файле " + backup + ". Восстановить их позже: fwservice-cli restore " +
              ShellWord(backup) + " --port " + ShellWord(port_.Label()));
  }

  // A start that fails returns its status before any core or job exists; otherwise the core is
  // kept in core_ for the station's lifetime and the job's end kind picks the status.
  ExitStatus Job() {
    PortCore started;
    // The trace words a step's end as the journal does.
    const auto outcomeWord = [this](fw::StepOutcome outcome) { return OutcomeName(outcome, ui_->WaitTimedOut()); };
    if (const ExitStatus status = StartCoreOnPort(options_, port_, environment_, *ui_, outcomeWord, started);
        status != kExitDone)
      return status;
    core_ = std::move(started.core);
    record_.devicePath = started.devicePath;
    ui_->Say("Порт " + started.portText + ", тип " + std::to_string(options_.portType));

    fw::StationJobSetup setup;
    setup.station = port_.Label();
    setup.firmwareFile = options_.file;
    setup.firmware = firmware_;
    setup.backupDir = options_.backupDir;
    setup.journalPath = options_.logPath;
    setup.fresh = options_.fresh;
    // The job reads time on the same clock as the station's summary.
    setup.now = [this] { return Seconds(environment_); };
    Events events(*this);
    const fw::StationJobEnd end = fw::StationJob(*core_, setup, events, record_).Run();
    switch (end.kind) {
      case fw::StationJobEnd::Kind::Done: return kExitDone;
      case fw::StationJobEnd::Kind::BackupUnreadable: return kExitFile;
      case fw::StationJobEnd::Kind::Refused: return kExitRefused;
      case fw::StationJobEnd::Kind::StepFailed: break;
    }
    // Only a failed step gets here; its status comes from the outcome, and the backup's location
    // is told when the job says the settings are already saved.
    const ExitStatus status = StepEndStatus(end.outcome, *ui_, options_);
    if (!end.settingsSafeIn.empty()) TellSettingsAreSafe(end.settingsSafeIn);
    return status;
  }

  // options_ and firmware_ are references: RunService keeps both alive until every station is
  // done; port_ is a copy.
  const CliOptions& options_;
  PortChoice port_;
  const std::vector<uint8_t>& firmware_;
  RunEnvironment& environment_;
  std::function<void(const std::string&)> step_;
  std::unique_ptr<ConsoleUi> ui_;
  std::unique_ptr<fw::ServiceCore> core_;
  JournalRecord record_;
};

// The whole job's status: 0 when every station succeeded; Ctrl+C when it
// stopped any; else the first failed station's.
ExitStatus Overall(const std::vector<StationEnd>& ends) {
  // first stays kExitDone until an end that is not done, e.g. {done, file, device} gives file,
  // while {file, cancelled} gives cancelled.
  ExitStatus first = kExitDone;
  for (const StationEnd& end : ends) {
    if (end.status == kExitCancelled) return kExitCancelled;
    if (first == kExitDone) first = end.status;
  }
  return first;
}

}  // namespace

std::string StationBackupPath(const std::string& folder, const std::string& station, std::time_t when) {
  return fw::StationJob::BackupPath(folder, station, when);
}

ExitStatus RunService(const CliOptions& options, RunEnvironment& environment) {
  // This console reports only what fails before any station runs.
  ConsoleUi ui(ConsoleConfigFor(environment, options));

  // One device under two names (a number and its path, a link and its
  // target) would be two stations fighting over one line, as "--port 1,1".
  std::vector<std::string> devices;
  for (const PortChoice& port : options.stations) {
    // Ports are compared by the device they resolve to, not by their labels.
    const std::string device = DeviceOfPort(port, environment);
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) {
      const std::string text = "fwservice-cli: --port: порт " + fw::EscapeControls(port.Label()) +
                               " указан дважды\nСправка: fwservice-cli --help\n";
      // Standard output is flushed first so that, on one screen, nothing printed earlier lands
      // after the usage text.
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
    // A file that cannot be read or parsed throws fw::Exception and ends the run with kExitFile,
    // before any device is touched.
    firmware = fw::ReadFirmwareFile(options.file);
  } catch (const fw::Exception& e) {
    ui.ShowError(e.Message());
    return kExitFile;
  }
  fw::FirmwareTrailer trailer;
  fw::ReadTrailer(firmware, trailer);
  // The refusal is judged against the target type and version from the file's trailer; any text
  // means kExitRefused.
  if (const std::optional<std::string> refusal =
          fw::DownloadRefusal(firmware, {trailer.TargetType, trailer.TargetVersion})) {
    ui.ShowError(*refusal);
    return kExitRefused;
  }
  if (const std::optional<ExitStatus> refused = RefuseRecordFiles(options, ui)) return *refused;
  // The folder is probed through "<backup-dir>/probe.nstr", or "./probe.nstr" when no folder is
  // given.
  const std::string probe = (options.backupDir.empty() ? std::string(".") : options.backupDir) + "/probe.nstr";
  if (const std::optional<std::string> problem = BackupTargetProblem(probe)) {
    ui.ShowError(*problem);
    return kExitFile;
  }

  const std::size_t count = options.stations.size();
  // A single station needs no board: it writes to the process's own streams with the environment's
  // terminal flag, and has no observer or step callback.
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
  // The board's clock is the environment's own when set, else Seconds of the environment.
  if (!now) now = [&environment] { return Seconds(environment); };
  // Sized up front so that each thread writes only its own element and no lock is needed for the
  // ends.
  std::vector<StationEnd> ends(count);
  {
    // The board lives in this block: after every thread is joined its destructor draws the table a
    // last time, above the summary printed below.
    StationBoard board(environment.out, environment.err, environment.terminal, names, now, environment.columns);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        std::FILE* out = board.OpenStream(i, false);
        std::FILE* err = board.OpenStream(i, true);
        // A station without both streams closes whichever did open and ends with kExitFile,
        // without touching its port.
        if (out == nullptr || err == nullptr) {
          if (out) StationBoard::CloseStream(out);
          if (err) StationBoard::CloseStream(err);
          ends[i].summary = "нет потока вывода";
          ends[i].status = kExitFile;
          return;
        }
        {
          // Station consoles never draw in place (terminal false); the board owns the screen, and
          // quietProgress is set exactly when the board draws a table.
          Station station(
              options, options.stations[i], firmware, environment, out, err, false,
              [&board, i](const ProgressView& view) { board.Progress(i, view); },
              [&board, i](const std::string& step) { board.Step(i, step); }, environment.terminal);
          // A std::exception leaving the thread function would end the whole process through
          // std::terminate; here it becomes this station's device failure.
          try {
            ends[i] = station.Run();
          } catch (const std::exception& e) {
            station.Ui().ShowError(e.what());
            ends[i].summary = std::string("ошибка: ") + e.what();
            ends[i].status = kExitDevice;
          }
        }
        // The inner block has already destroyed the station, its console and core included, before
        // its streams are closed.
        StationBoard::CloseStream(out);
        StationBoard::CloseStream(err);
        // The row's result is "готово" or the numeric status, e.g. "ошибка, код 3".
        board.Result(i, ends[i].status == kExitDone ? "готово" : "ошибка, код " + std::to_string(ends[i].status));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }  // the table's last drawing stays above the summary

  // Pending error lines go out before the summary on standard output.
  std::fflush(environment.err);
  std::string summary = "Итог:\n";
  for (std::size_t i = 0; i < count; ++i) summary += "  " + names[i] + ": " + fw::EscapeControls(ends[i].summary) + "\n";
  std::fputs(summary.c_str(), environment.out);
  std::fflush(environment.out);
  return Overall(ends);
}

}  // namespace cli
