/*
 * Decides from the journal whether a station's last job is to be finished by a restore. The
 * station's newest readable entry is first tested for a download without a finished restore; only
 * then is its backup checked step by step, and the first check that fails becomes the operator's
 * reason. A backup that passes every check comes back with its bytes.
 */
#include "core/InterruptedJob.h"

#include <algorithm>

#include "core/BootLoaderClient.h"
#include "core/SettingsFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace fw {

namespace {

// One step of that name marked done is enough, whatever other steps of the same name say.
bool StepDone(const JournalEntry& entry, const char* name) {
  return std::any_of(entry.steps.begin(), entry.steps.end(), [name](const JournalStep& step) {
    return step.name == name && step.outcome == "done";
  });
}

// Stopped between a finished download and a finished restore; a resume
// that itself stopped before its restore finished counts as well.
bool StoppedBeforeRestore(const JournalEntry& entry) {
  if (entry.command != "service" || StepDone(entry, "restore")) return false;
  // A resume record counts even without a flash step of its own.
  return StepDone(entry, "flash") || !entry.resumesStart.empty();
}

}  // namespace

InterruptedJob FindInterruptedJob(const std::string& journalPath, const std::string& station,
                                  const std::string& firmwareSha256) {
  InterruptedJob job;
  std::vector<JournalEntry> entries;
  try {
    entries = ReadJournal(journalPath);
  } catch (const Exception& e) {
    // An unreadable journal is reported, not taken for a station with nothing to finish.
    job.finding = InterruptedJob::Finding::NotResumed;
    job.why = "журнал не прочитан: " + e.Message();
    return job;
  }
  // Searched from the end, so the station's newest entry decides; damaged lines are passed over.
  const auto last = std::find_if(entries.rbegin(), entries.rend(), [&station](const JournalEntry& entry) {
    return !entry.damaged && entry.station == station;
  });
  if (last == entries.rend() || !StoppedBeforeRestore(*last)) return job;
  job.earlier = *last;
  const std::string& file = job.earlier.backupFile;
  job.finding = InterruptedJob::Finding::NotResumed;
  if (file.empty()) {
    job.why = "в журнале нет его файла настроек";
    return job;
  }
  if (job.earlier.firmwareSha256 != firmwareSha256) {
    job.why = "оно было с другой прошивкой (" + job.earlier.firmwareFile + "), его настройки в файле " + file;
    return job;
  }
  if (platform::KindOf(file) == platform::PathKind::kMissing) {
    job.why = "файла настроек " + file + " больше нет";
    return job;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadSettingsFile(file);
  } catch (const Exception& e) {
    job.why = e.Message();
    return job;
  }
  // An entry with no recorded checksum is never trusted.
  if (job.earlier.backupSha256.empty() || Sha256Hex(bytes) != job.earlier.backupSha256) {
    job.why = "файл настроек " + file + " не тот, что записан в журнал (другая контрольная сумма)";
    return job;
  }
  SettingsFileContent content;
  // The settings image must be exactly 4064 bytes, blocks 1..127.
  if (!ParseSettingsFile(bytes, content) || content.image.size() != static_cast<std::size_t>(boot::kImageSize)) {
    job.why = "файл настроек " + file + " повреждён";
    return job;
  }
  job.finding = InterruptedJob::Finding::Resume;
  job.backup = std::move(bytes);
  return job;
}

}  // namespace fw
