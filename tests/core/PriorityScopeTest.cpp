// The RS485 priority raise spans a transfer (the pages of a download, the
// blocks of a backup, the records of a restore), never a wait for the
// operator: at every box, file dialog and pause of the power-cycle wait the
// thread is at its normal priority, whatever became of the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ServiceCore.h"
#include "tests/core/StepsOnFakeLine.h"

namespace {

using coretest::StepsOnFakeLine;
using fw::StepOutcome;
using fwtest::Frame;

class PriorityScope : public StepsOnFakeLine {
 protected:
  // Records the raise at every moment the operator is involved: each box,
  // each file dialog, and each pause between polls of the wait (sleeps
  // longer than an exchange's own).
  void Watch() {
    ui_.onMessageBox = [this] { Note("box"); };
    ui_.onOpenFile = [this] { Note("dialog"); };
    fake_.clock.onAdvance = [this](uint32_t) {
      const auto& sleeps = fake_.clock.Sleeps();
      if (sleeps.size() != seenSleeps_) {
        seenSleeps_ = sleeps.size();
        if (sleeps.back().ms > 50) Note("pause " + std::to_string(sleeps.back().ms));
      }
    };
  }
  void Note(const std::string& what) {
    moments.push_back(what);
    if (fake_.priority.raised != 0) raisedAt.push_back(what);
  }
  std::vector<std::string> moments;
  std::vector<std::string> raisedAt;

 private:
  std::size_t seenSleeps_ = 0;
};

struct ScopeCase {
  const char* name;
  int step;                    // 0 download, 1 backup, 2 restore, 3 restore with verify
  std::vector<Frame> commits;  // commit answers of the download (status A, B)
  StepOutcome outcome;
  int transfers;               // raise-and-restore pairs after the identity poll
  int silentCommand = -1;      // a command the device stops answering
};
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class PriorityScopeTest : public PriorityScope, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(PriorityScopeTest, RaisedOnlyAcrossTransfersNeverAtTheOperator) {
  const ScopeCase& c = GetParam();
  fw::ServiceCore& core = Core();
  device_.silentPolls = 6;  // two whole polls unanswered: the operator switches the power
  device_.commitStatus = c.commits;
  if (c.silentCommand >= 0) device_.silentCommands.insert(c.silentCommand);
  Watch();
  StepOutcome outcome = StepOutcome::NotStarted;
  if (c.step == 0) {
    ui_.openFileAnswers.push_back(Firmware(3));
    outcome = core.Download();
  } else if (c.step == 1) {
    outcome = core.Backup({folder_ / "b.nstr"});
  } else {
    ui_.openFileAnswers.push_back(SettingsFile());
    fw::RestoreOptions options;
    options.verify = c.step == 3;
    outcome = core.Restore(options);
  }
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_TRUE(raisedAt.empty()) << "raised at " << ::testing::PrintToString(raisedAt) << " of "
                                << ::testing::PrintToString(moments);
  EXPECT_NE(std::find(moments.begin(), moments.end(), "box"), moments.end());
  EXPECT_NE(std::find(moments.begin(), moments.end(), "pause 300"), moments.end());
  EXPECT_EQ(fake_.priority.raised, 0);

  // Every poll of the wait raises around its own frame: three attempts of
  // two polls, then the answered one. What follows is one raise per transfer.
  const std::vector<std::string> names = fake_.serial.EventNamesWithout({"purge", "queues", "line", "reads",
                                                                        "dtr", "probe", "open", "close",
                                                                        "refresh"});
  int boosts = 0, restores = 0;
  for (const std::string& n : names) {
    if (n == "boost") ++boosts;
    if (n == "restore") ++restores;
  }
  const int polls = 7;
  const int singleFrames = c.step == 0 && c.outcome == StepOutcome::Done ? 1 : 0;  // the closing request
  EXPECT_EQ(boosts, polls + c.transfers + singleFrames);
  EXPECT_EQ(restores, boosts);
}

const Frame kRefused{0x00, 0x03};  // status B 3: the page was not written

INSTANTIATE_TEST_SUITE_P(
    Steps, PriorityScopeTest,
    ::testing::Values(ScopeCase{"Download", 0, {}, StepOutcome::Done, 1},
                      ScopeCase{"DownloadWhosePageFails", 0, {kRefused, kRefused, kRefused}, StepOutcome::DeviceError, 1},
                      ScopeCase{"Backup", 1, {}, StepOutcome::Done, 1},
                      ScopeCase{"BackupWhoseBlocksGoUnanswered", 1, {}, StepOutcome::DeviceError, 1, 5},
                      ScopeCase{"RestoreWhoseRecordsGoUnanswered", 2, {}, StepOutcome::DeviceError, 2, 12},
                      ScopeCase{"Restore", 2, {}, StepOutcome::Done, 2},
                      ScopeCase{"RestoreVerified", 3, {}, StepOutcome::Done, 3}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.name); });

}  // namespace
