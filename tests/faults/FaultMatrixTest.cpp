// The fault matrix: each of the three steps against the simulator, with each
// kind of line or device fault injected at the start, in the middle and at the
// end of the step's transfer, once (the link's own retries, or the commit's,
// must hide it) or for good (the step must end with the operator's text); and
// while the step waits for the device, for one whole request (the wait must
// go on and succeed).
// Every case must end: no crash, no hang, the port closed, the progress window
// gone, and a backup leaves either no settings file or a complete one, never
// touching an earlier file of the same name unless it replaces it whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/SettingsFile.h"
#include "tests/core/StepsRig.h"

namespace stepstest {
namespace {

using fw::StepOutcome;

enum class Step { Download, Backup, Restore };
enum class Where { Wait, Start, Middle, End };
enum class Kind { NoReply, Checksum, Busy, CutShort, Garbage, HangUp, CommitStatus };
// Once: one request; Request: the three attempts of one request (the wait
// loop then opens the port again and polls anew); Always: every request from
// there on.
enum class Times { Once, Request, Always };

const char* Name(Step s) {
  switch (s) {
    case Step::Download: return "Download";
    case Step::Backup: return "Backup";
    case Step::Restore: return "Restore";
  }
  return "?";
}
const char* Name(Where w) {
  switch (w) {
    case Where::Wait: return "Wait";
    case Where::Start: return "Start";
    case Where::Middle: return "Middle";
    case Where::End: return "End";
  }
  return "?";
}
const char* Name(Kind k) {
  switch (k) {
    case Kind::NoReply: return "NoReply";
    case Kind::Checksum: return "Checksum";
    case Kind::Busy: return "Busy";
    case Kind::CutShort: return "CutShort";
    case Kind::Garbage: return "Garbage";
    case Kind::HangUp: return "HangUp";
    case Kind::CommitStatus: return "CommitStatus";
  }
  return "?";
}
const char* SimName(Kind k) {
  switch (k) {
    case Kind::NoReply: return "noreply";
    case Kind::Checksum: return "checksum";
    case Kind::Busy: return "busy";
    case Kind::CutShort: return "cut";
    case Kind::Garbage: return "garbage";
    case Kind::HangUp: return "hangup";
    case Kind::CommitStatus: return "status";
  }
  return "?";
}

struct FaultCase {
  Step step;
  Kind kind;
  Where where;
  Times times;
};

std::string CaseName(const FaultCase& c) {
  return std::string(Name(c.step)) + "_" + Name(c.kind) + "_" + Name(c.where) + "_" +
         (c.times == Times::Once ? "Once" : c.times == Times::Request ? "Request" : "Always");
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << CaseName(c); }

// The transfers the cases run:
//  download: 3 pages (96 chunks, 3 commits), then 5, 4, 7, 6;
//  backup:   blocks 1..127;
//  restore:  the table (blocks 1..3), then records of 20 and 40 bytes:
//            12, 4, 7, 12, 4, 4, 7.
struct Point {
  int command;
  int at;
};

Point PointOf(Step step, Kind kind, Where where) {
  if (where == Where::Wait) return {1, 1};  // the first identity request
  if (kind == Kind::CommitStatus) return {20, where == Where::Start ? 1 : where == Where::Middle ? 2 : 3};
  switch (step) {
    case Step::Download:
      // First chunk; the middle chunk (page 1, chunk 15); the store of block
      // 0's marker. The commits have the commit-status rows of their own.
      return where == Where::Start ? Point{10, 1} : where == Where::Middle ? Point{10, 48} : Point{7, 1};
    case Step::Backup:
      return {5, where == Where::Start ? 1 : where == Where::Middle ? 64 : 127};
    case Step::Restore:
      // First table block; the first piece of the second record; its store.
      return where == Where::Start ? Point{5, 1} : where == Where::Middle ? Point{4, 2} : Point{7, 2};
  }
  return {};
}

const char kNoLink[] = "RS232. Нет связи. Проверьте правильность соединения PC и устройства.";
const char kByteDelay[] = "RS232. Ошибка задержки приема внутри блока.";
const char kChecksum[] = "RS232. Ошибка обмена.(0)";
const char kBusy[] = "Устройство занято. Возможно, оно находится в режиме местного управления.";
const char kDownloadDone[] =
    "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.";
const char kRestoreDone[] = "Настройки записаны в МК";
const char kLowPower[] = "Низкое питание устройства(1).";

const char* FailureText(Kind kind) {
  switch (kind) {
    case Kind::NoReply:
    case Kind::HangUp:
    case Kind::Garbage: return kNoLink;  // the first stray byte reads as a length below 6
    case Kind::Checksum: return kChecksum;
    case Kind::Busy: return kBusy;
    case Kind::CutShort: return kByteDelay;
    case Kind::CommitStatus: return kLowPower;
  }
  return "";
}

struct Expected {
  StepOutcome outcome;
  Ending ending;
  std::string text;
};

Expected ExpectedFor(const FaultCase& c) {
  // A hang-up leaves the port dead for the rest of the step: nothing past the
  // wait for the device reopens it.
  const bool fails = c.where != Where::Wait && (c.times == Times::Always || c.kind == Kind::HangUp);
  if (!fails) {
    switch (c.step) {
      case Step::Download: return {StepOutcome::Done, Ending::MessageBeforeCleanup, kDownloadDone};
      case Step::Backup: return {StepOutcome::Done, Ending::MessageBeforeCleanup, ""};  // name checked apart
      case Step::Restore: return {StepOutcome::Done, Ending::MessageBeforeCleanup, kRestoreDone};
    }
  }
  // The download reports its own failures before cleaning up; the settings
  // steps leave them to the default report, after the cleanup.
  const Ending ending = c.step == Step::Download ? Ending::MessageBeforeCleanup : Ending::ReportAfterCleanup;
  return {StepOutcome::DeviceError, ending, FailureText(c.kind)};
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsCleanly) {
  const FaultCase& c = GetParam();
  const Point point = PointOf(c.step, c.kind, c.where);
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 0;
  sim::Fault fault = sim::ParseFault(SimName(c.kind));
  fault.command = point.command;
  fault.statusA = 0x01;  // commit status only: low supply
  fault.fromRequest = point.at;
  fault.count = c.times == Times::Once ? 1 : c.times == Times::Request ? 3 : 0;
  options.faults.push_back(fault);
  StepsRig rig(options);

  const auto memory = sim::MakeSettingsMemory(4, {20, 40}, 5);
  rig.Sim().SetSettingsMemory(memory);
  const std::string earlier(333, 'E');
  const std::string backupPath = rig.Path("settings.nstr");
  constexpr uint32_t kBase = 0x08000000;
  const Bytes firmware = MakeFirmware(3, 7, 1, 0x4100, kBase);
  switch (c.step) {
    case Step::Download:
      rig.ui.openFileAnswers.push_back(rig.WriteFile("fw.rom", firmware));
      break;
    case Step::Backup:
      fwtest::WriteBytes(backupPath, earlier);
      break;
    case Step::Restore: {
      Bytes image(memory.begin() + 32, memory.end());
      rig.ui.openFileAnswers.push_back(rig.WriteFile("saved.nstr", fw::BuildSettingsFile(0x4100, image)));
      break;
    }
  }

  StepOutcome outcome = StepOutcome::NotStarted;
  switch (c.step) {
    case Step::Download: outcome = rig.Core().Download(); break;
    case Step::Backup: {
      fw::BackupOptions backup;
      backup.outPath = backupPath;
      outcome = rig.Core().Backup(backup);
      break;
    }
    case Step::Restore: outcome = rig.Core().Restore(); break;
  }

  const Expected expected = ExpectedFor(c);
  EXPECT_EQ(outcome, expected.outcome);
  const std::string text =
      c.step == Step::Backup && expected.outcome == StepOutcome::Done ? "Настройки сохранены в файл settings.nstr"
                                                                     : expected.text;
  EXPECT_EQ(CheckEnding(rig, expected.ending, text), "");

  // The fault really struck where it was meant to.
  const auto hits = rig.RequestsOf(point.command);
  EXPECT_GE(hits.size(), static_cast<std::size_t>(point.at));
  if (c.where == Where::Wait) {
    EXPECT_EQ(std::count(rig.ui.log.begin(), rig.ui.log.end(), "port:open"), 2);  // opened anew once
  }

  if (c.step == Step::Backup) {
    const std::string now = fwtest::ReadBytes(backupPath);
    if (outcome == StepOutcome::Done) {
      const Bytes file(now.begin(), now.end());
      fw::SettingsFileContent content;
      ASSERT_EQ(file.size(), 4066u);
      ASSERT_TRUE(fw::ParseSettingsFile(file, content));
      EXPECT_EQ(content.image, Bytes(memory.begin() + 32, memory.end()));
    } else {
      EXPECT_EQ(now, earlier);
    }
    // Nothing else in the folder: no temporary left behind.
    EXPECT_EQ(rig.Files(), std::vector<std::string>{"settings.nstr"});
  }
  if (c.step == Step::Download && outcome == StepOutcome::Done) {
    // A retried chunk or commit must still leave every page whole and in
    // its place: a resent chunk with a stale index would show here.
    const auto program = rig.Sim().ProgramMemory();
    EXPECT_EQ(program.size(), 3u);
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t address = kBase + p * 1024u;
      ASSERT_EQ(program.count(address), 1u) << "page " << p << " is not at its address";
      EXPECT_TRUE(program.at(address) == Bytes(firmware.begin() + p * 1024, firmware.begin() + (p + 1) * 1024))
          << "page " << p << " differs from the file";
    }
  }
  if (c.step == Step::Restore && outcome == StepOutcome::Done) {
    EXPECT_EQ(rig.Sim().SettingsMemory(), memory);  // the same records written back
  }
}

std::vector<FaultCase> AllCases() {
  // The slow cases (dead line, long reply deadlines) first, so that a run
  // without earlier timings still spreads them over the cores.
  std::vector<FaultCase> cases;
  for (Step step : {Step::Restore, Step::Download, Step::Backup}) {
    for (Kind kind : {Kind::HangUp, Kind::NoReply, Kind::CutShort, Kind::Checksum, Kind::Busy, Kind::Garbage,
                      Kind::CommitStatus}) {
      // Only the download commits pages; a hang-up is never "once".
      if (kind == Kind::CommitStatus && step != Step::Download) continue;
      for (Where where : {Where::Start, Where::Middle, Where::End}) {
        // A dead line costs the restore five 3-second deadlines wherever it
        // strikes among the record writes, which all run alike with no
        // handler of their own: the end of the writes stands for the middle.
        if (step == Step::Restore && kind == Kind::HangUp && where == Where::Middle) continue;
        cases.push_back({step, kind, where, Times::Once});
        if (kind != Kind::HangUp) cases.push_back({step, kind, where, Times::Always});
      }
      // While the device is being waited for, a whole request may fail: the
      // wait goes on with the port opened anew. The backup's wait stands for
      // the restore's, which is the same loop.
      if (kind != Kind::CommitStatus && step != Step::Restore) {
        cases.push_back({step, kind, Where::Wait, kind == Kind::HangUp ? Times::Once : Times::Request});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace stepstest
