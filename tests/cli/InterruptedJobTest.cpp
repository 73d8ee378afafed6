// The journal's word on a station's last job: which stopped jobs are
// finished from their backup instead of being started again, and which
// backups are not trusted for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/JobJournal.h"
#include "core/InterruptedJob.h"
#include "core/JournalFile.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/cli/JournalWriters.h"
#include "tests/cli/ZoneOf.h"

namespace clitest {
namespace {

using nlohmann::json;
using Finding = fw::InterruptedJob::Finding;

// Sixty-four hex characters, as long as a SHA-256 in hex; every job below records this firmware
// and the lookup asks about it, so only `otherFirmware`, which records 'e's, differs.
const std::string kFirmwareSha(64, 'f');

// A service job of `station` whose steps ended as given, its backup `file`
// recorded with the checksum `backupSha`.
cli::JournalRecord Job(const std::string& station, std::vector<cli::JournalStep> steps, const std::string& file,
                       const std::string& backupSha, int minute) {
  // Start and end are the same instant, `minute` minutes after a fixed second with 0 ms, so the
  // jobs of one journal sit a minute apart.
  cli::JournalRecord r;
  r.start = At(1797121805 + 60 * minute, 0);
  r.end = r.start;
  r.command = "service";
  r.station = station;
  r.firmwareFile = "new.rom";
  r.firmwareSha256 = kFirmwareSha;
  r.backupFile = file;
  r.backupSha256 = backupSha;
  r.steps = std::move(steps);
  r.result = "done";
  // The result becomes the outcome of the last step that did not end "done": `kStoppedAtRestore`
  // gives "device-error", while `kStoppedAfterFlash` stays "done" although it has no restore step
  // at all.
  for (const cli::JournalStep& step : r.steps)
    if (step.outcome != "done") r.result = step.outcome;
  return r;
}

// The four step lists cover a job stopped in the restore, one with no restore step after a good
// download, one stopped in the download, and one that finished.
const std::vector<cli::JournalStep> kStoppedAtRestore = {
    {"backup", "done", 1}, {"flash", "done", 1}, {"restore", "device-error", 1}};
const std::vector<cli::JournalStep> kStoppedAfterFlash = {{"backup", "done", 1}, {"flash", "done", 1}};
const std::vector<cli::JournalStep> kStoppedAtFlash = {{"backup", "done", 1}, {"flash", "device-error", 1}};
const std::vector<cli::JournalStep> kFinished = {{"backup", "done", 1}, {"flash", "done", 1}, {"restore", "done", 1}};

TEST(InterruptedJob, OnlyAJobStoppedBetweenDownloadAndRestoreIsResumedFromAGoodBackup) {
  TempFolder folder;
  const Bytes good = ReadFileBytes(FWS_GOLDEN_NSTR);
  const std::string goodSha = cli::Sha256Hex(good);
  const std::string saved = folder / "COM1_saved.nstr";
  WriteFileBytes(saved, good);
  Bytes changed = good;
  // Flipping every bit of one byte keeps the file's size but makes its SHA-256 differ from
  // `goodSha`, which the job still records.
  changed[100] ^= 0xFF;
  const std::string edited = folder / "COM1_edited.nstr";
  WriteFileBytes(edited, changed);
  // The cut file is recorded with its own checksum, so the checksum matches and the refusal can
  // only come from the content itself; that case's `why` is empty.
  const Bytes cut(good.begin(), good.begin() + 100);
  const std::string damaged = folder / "COM1_damaged.nstr";
  WriteFileBytes(damaged, cut);

  // A resume that itself timed out in its restore is still a job stopped before its restore ended,
  // and is expected to be resumed again.
  cli::JournalRecord resumeThatFailed = Job("COM1", {{"restore", "timeout", 1}}, saved, goodSha, 2);
  resumeThatFailed.resumesStart = "2026-12-13T00:30:05.000+00:00";
  resumeThatFailed.resumesBackup = saved;
  // Same steps and backup as a resumable job, but it records another firmware's checksum than the
  // `kFirmwareSha` asked for.
  cli::JournalRecord otherFirmware = Job("COM1", kStoppedAtRestore, saved, goodSha, 1);
  otherFirmware.firmwareSha256 = std::string(64, 'e');
  // A flash-only record with no backup, written after the stopped job; as the station's last
  // record it makes the finding None.
  cli::JournalRecord window = Job("COM1", {{"flash", "done", 1}}, "", "", 1);
  window.command = "flash";

  struct Case {
    const char* name;
    std::vector<cli::JournalRecord> journal;
    Finding expected;
    // An empty `why` matches any reason, since `find("")` returns 0.
    const char* why;  // part of the reason, when not resumed
  };
  const Case cases[] = {
      {"no record of the station", {Job("COM2", kStoppedAtRestore, saved, goodSha, 1)}, Finding::None, ""},
      {"stopped at the restore", {Job("COM1", kStoppedAtRestore, saved, goodSha, 1)}, Finding::Resume, ""},
      {"stopped after the download", {Job("COM1", kStoppedAfterFlash, saved, goodSha, 1)}, Finding::Resume, ""},
      {"a resume that stopped", {resumeThatFailed}, Finding::Resume, ""},
      {"stopped in the download", {Job("COM1", kStoppedAtFlash, saved, goodSha, 1)}, Finding::None, ""},
      {"finished", {Job("COM1", kFinished, saved, goodSha, 1)}, Finding::None, ""},
      {"finished after the stop",
       {Job("COM1", kStoppedAtRestore, saved, goodSha, 1), Job("COM1", kFinished, saved, goodSha, 2)},
       Finding::None, ""},
      {"the window's own step last", {Job("COM1", kStoppedAtRestore, saved, goodSha, 1), window}, Finding::None, ""},
      {"backup gone", {Job("COM1", kStoppedAtRestore, folder / "gone.nstr", goodSha, 1)}, Finding::NotResumed,
       "больше нет"},
      {"backup changed since", {Job("COM1", kStoppedAtRestore, edited, goodSha, 1)}, Finding::NotResumed,
       "другая контрольная сумма"},
      {"backup damaged as recorded", {Job("COM1", kStoppedAtRestore, damaged, cli::Sha256Hex(cut), 1)},
       Finding::NotResumed, ""},
      {"another firmware", {otherFirmware}, Finding::NotResumed, "другой прошивкой"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string journal = folder / "journal.jsonl";
    std::string text;
    for (const cli::JournalRecord& record : c.journal) text += cli::JournalLine(record);
    WriteText(journal, text);
    // Only COM1 is asked for, so the COM2 case finds nothing.
    const fw::InterruptedJob found = fw::FindInterruptedJob(journal, "COM1", kFirmwareSha);
    EXPECT_EQ(found.finding, c.expected);
    if (c.expected == Finding::Resume) {
      // The finding carries the backup bytes that were read and checked, equal to the golden file.
      EXPECT_EQ(found.backup, good) << "the very bytes checked";
      EXPECT_EQ(found.earlier.backupFile, saved);
    }
    if (c.expected == Finding::NotResumed) {
      EXPECT_FALSE(found.why.empty());
      EXPECT_NE(found.why.find(c.why), std::string::npos) << found.why;
      EXPECT_TRUE(found.backup.empty()) << "nothing to restore from";
    }
  }
}

TEST(InterruptedJob, AResumeNamesTheEarlierJobAndOtherLinesStayAsTheyWere) {
  // With the zone fixed to UTC the times print with "+00:00", so the two lines can be compared
  // byte for byte.
  ZoneOf zone("UTC0");
  cli::JournalRecord record = FullRecord();
  const std::string ordinary = cli::JournalLine(record);
  EXPECT_FALSE(json::parse(ordinary).contains("resumes"));

  record.resumesStart = "2026-12-13T00:10:00.000+00:00";
  record.resumesBackup = "COM3_2026.nstr";
  const std::string resumed = cli::JournalLine(record);
  // `rfind(prefix, 0) == 0` tests that the resumed line starts with the ordinary one minus its
  // last two characters, the closing brace and the newline: "resumes" only adds a field after all
  // the others.
  ASSERT_EQ(resumed.rfind(ordinary.substr(0, ordinary.size() - 2), 0), 0u) << "the same fields, the same bytes, first";
  const json j = json::parse(resumed);
  EXPECT_EQ(j["resumes"], (json{{"start", "2026-12-13T00:10:00.000+00:00"}, {"backup", {{"file", "COM3_2026.nstr"}}}}));

  // The reader gives the same resume fields back, and the steps of `FullRecord` come back with
  // them.
  const std::vector<fw::JournalEntry> back = fw::ParseJournal(resumed);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_FALSE(back[0].damaged);
  EXPECT_EQ(back[0].resumesStart, record.resumesStart);
  EXPECT_EQ(back[0].resumesBackup, record.resumesBackup);
  ASSERT_EQ(back[0].steps.size(), 3u);
  EXPECT_EQ(back[0].steps[1].name, "flash");
  EXPECT_EQ(back[0].steps[1].outcome, "device-error");
}

}  // namespace
}  // namespace clitest
