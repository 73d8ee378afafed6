#include "core/StationJob.h"

#include <optional>

#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "link/FirmwareTrailer.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"

namespace fw {

StationJob::StationJob(ServiceCore& core, const StationJobSetup& setup, StationJobEvents& events,
                       JournalRecord& record)
    : core_(core), setup_(setup), events_(events), record_(record) {}

std::string StationJob::BackupPath(const std::string& folder, const std::string& station, std::time_t when) {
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
  for (int n = 2; platform::NameTaken(path); ++n) path = stem + "-" + std::to_string(n) + ".nstr";
  return path;
}

StepOutcome StationJob::RecordedStep(int number, const char* name, const std::function<StepOutcome()>& run) {
  events_.StepStarting(number, name);
  const double begin = setup_.now();
  const StepOutcome outcome = run();
  const std::string text = events_.OutcomeText(outcome);
  events_.StepEnded(name, text);
  record_.steps.push_back({name, text, setup_.now() - begin});
  return outcome;
}

// The interrupted job's restore, from its checked backup, on a device that
// gives the firmware's type and version. False when the device gives others
// (another device on the cable): the job then starts anew.
bool StationJob::Resume(const InterruptedJob& interrupted, StationJobEnd& end) {
  const std::string& backup = interrupted.earlier.backupFile;
  FirmwareTrailer trailer;
  ReadTrailer(setup_.firmware, trailer);
  const boot::Identity expected{trailer.TargetType, trailer.TargetVersion};
  events_.NameFile(backup);
  events_.Say("Восстановление из " + backup + ": обслуживание было прервано");
  record_.resumesStart = interrupted.earlier.start;
  record_.resumesBackup = backup;
  record_.backupFile = backup;
  record_.backupSha256 = interrupted.earlier.backupSha256;
  const StepOutcome outcome = RecordedStep(3, "restore", [&] {
    RestoreOptions step;
    step.filePath = backup;
    step.fileBytes = interrupted.backup;
    step.verify = true;
    step.expectedIdentity = expected;
    return core_.Restore(step);
  });
  const std::optional<boot::Identity> device = core_.LastIdentity();
  if (device) record_.before = record_.after = DeviceIdentity{device->type, device->version};
  if (outcome == StepOutcome::Refused && device &&
      (device->type != expected.type || device->version != expected.version)) {
    // Nothing was written: the record is of the new job alone.
    record_.resumesStart.clear();
    record_.resumesBackup.clear();
    record_.backupFile.clear();
    record_.backupSha256.clear();
    record_.before.reset();
    record_.after.reset();
    record_.steps.clear();
    events_.Warn("Настройки из " + backup +
                 " не записаны: это не МК с прерванным обслуживанием. Начинается новое обслуживание.");
    return false;
  }
  end.outcome = outcome;
  if (outcome != StepOutcome::Done) {
    end.kind = StationJobEnd::Kind::StepFailed;
    end.settingsSafeIn = backup;
    return true;
  }
  events_.Say("Проверка: записанные настройки совпадают.");
  end.kind = StationJobEnd::Kind::Done;
  return true;
}

StationJobEnd StationJob::Run() {
  StationJobEnd end;
  // A job of this station that stopped between its download and its
  // restore is finished, not repeated: a new backup would save the new
  // firmware's reset settings, and the customer's would stay behind in the
  // earlier file.
  if (!setup_.fresh && !setup_.journalPath.empty()) {
    const InterruptedJob interrupted =
        FindInterruptedJob(setup_.journalPath, setup_.station, Sha256Hex(setup_.firmware));
    if (interrupted.finding == InterruptedJob::Finding::Resume) {
      if (Resume(interrupted, end)) return end;
    } else if (interrupted.finding == InterruptedJob::Finding::NotResumed) {
      events_.Warn("Прерванное обслуживание (" + interrupted.earlier.start + ") не продолжено: " + interrupted.why +
                   ". Начинается новое обслуживание.");
    }
  }

  const std::string backup = BackupPath(setup_.backupDir, setup_.station, std::time(nullptr));
  events_.NameFile(backup);
  events_.Say("Шаг 1 из 3: сохранение настроек в " + backup);
  StepOutcome outcome = RecordedStep(1, "backup", [&] {
    BackupOptions step;
    step.outPath = backup;
    return core_.Backup(step);
  });
  const std::optional<boot::Identity> device = core_.LastIdentity();
  if (device) record_.before = DeviceIdentity{device->type, device->version};
  end.outcome = outcome;
  if (outcome != StepOutcome::Done) return end;

  // Nothing is downloaded before the settings are safe: the file read back
  // whole from the disk the core has synced it to.
  record_.backupFile = backup;
  std::vector<uint8_t> saved;
  SettingsFileContent content;
  end.kind = StationJobEnd::Kind::BackupUnreadable;
  try {
    saved = ReadSettingsFile(backup);
  } catch (const Exception& e) {
    events_.Error(e.Message());
    return end;
  }
  if (!ParseSettingsFile(saved, content) || content.image.size() != static_cast<std::size_t>(boot::kImageSize)) {
    events_.Error("Файл настроек " + backup + " записан не целиком; прошивка не загружается.");
    return end;
  }
  record_.backupSha256 = Sha256Hex(saved);

  // The device's type and version from the backup's poll: a firmware it
  // would refuse is refused now, before the next power cycle.
  if (const std::optional<std::string> refusal = DownloadRefusal(setup_.firmware, *device)) {
    events_.Error(*refusal);
    record_.steps.push_back({"flash", "refused", 0});
    end.kind = StationJobEnd::Kind::Refused;
    return end;
  }

  end.kind = StationJobEnd::Kind::StepFailed;
  events_.Say("Шаг 2 из 3: загрузка прошивки " + setup_.firmwareFile);
  outcome = RecordedStep(2, "flash", [&] {
    DownloadOptions step;
    step.filePath = setup_.firmwareFile;
    step.fileBytes = setup_.firmware;
    return core_.Download(step);
  });
  end.outcome = outcome;
  if (outcome != StepOutcome::Done) {
    end.settingsSafeIn = backup;
    return end;
  }

  events_.Say("Шаг 3 из 3: восстановление настроек из " + backup + " с проверкой");
  outcome = RecordedStep(3, "restore", [&] {
    // A front end whose operator went away during the download let it
    // finish; nobody is there to switch the power for the restore.
    if (events_.StopBeforeRestore()) {
      // The trace still shows where the job ended.
      core_.NoteStepEnd("restore", StepOutcome::Cancelled);
      return StepOutcome::Cancelled;
    }
    RestoreOptions step;
    step.filePath = backup;
    step.fileBytes = saved;  // the very bytes checked above
    step.verify = true;
    return core_.Restore(step);
  });
  if (const std::optional<boot::Identity> after = core_.LastIdentity())
    record_.after = DeviceIdentity{after->type, after->version};
  end.outcome = outcome;
  if (outcome != StepOutcome::Done) {
    end.settingsSafeIn = backup;
    return end;
  }
  events_.Say("Проверка: записанные настройки совпадают.");
  end.kind = StationJobEnd::Kind::Done;
  return end;
}

}  // namespace fw
