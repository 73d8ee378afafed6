// The device powered through its own USB port: the operator's power switch
// unplugs it, and Linux gives it back under another name while the program
// still holds the old one. Also a cable glitch in the middle of a transfer,
// and the repeat of the step that follows. Against the simulator's re-plug
// mode, with the port numbered by the device's /dev/serial/by-id link.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "core/SettingsFile.h"
#include "tests/core/StepsRig.h"

namespace stepstest {
namespace {

using fw::StepOutcome;

constexpr char kWaitText[] = "Переподключите питание МК";
constexpr char kBackupDone[] = "Настройки сохранены в файл settings.nstr";

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Opens(const StepsRig& rig) {
  return static_cast<int>(std::count(rig.ui.log.begin(), rig.ui.log.end(), "port:open"));
}

TEST(Replug, WaitLoopFindsTheDeviceUnderItsNewName) {
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 0;
  options.replugPauseMs = 800;  // several turns of the wait loop with nothing to open
  StepsRig rig(options, Wiring::ById);
  const std::string before = rig.Sim().PortPath();

  EXPECT_EQ(rig.Core().Backup({rig.Path("settings.nstr")}), StepOutcome::Done);

  EXPECT_NE(rig.Sim().PortPath(), before) << "the device came back under another name";
  EXPECT_EQ(CheckEnding(rig, Ending::MessageBeforeCleanup, kBackupDone), "");
  EXPECT_EQ(Opens(rig), 2) << "the old line, then the new one";
  EXPECT_EQ(rig.ui.progress.history.at(3), std::string("label:") + kWaitText);
}

TEST(Replug, WhileTheDeviceIsAwayTheLoopWaitsQuietlyAndCancelEndsIt) {
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 0;
  options.replugPauseMs = 600000;  // does not come back during the test
  StepsRig rig(options, Wiring::ById);
  int pumps = 0;
  rig.ui.onProcessMessages = [&] {
    // Well after the line went: the loop has tried to reopen it several times.
    if (++pumps == 200) rig.ui.progress.cancel = true;
  };

  EXPECT_EQ(rig.Core().Backup({rig.Path("settings.nstr")}), StepOutcome::Cancelled);

  // The dead port was let go by the first reopen, so there is no closing
  // after the window here; otherwise the ending of any cancelled wait.
  EXPECT_EQ(rig.ui.progress.created, 1);
  EXPECT_EQ(rig.ui.progress.destroyed, 1);
  EXPECT_FALSE(rig.PortOpen());
  EXPECT_TRUE(rig.ui.errors.empty());
  EXPECT_TRUE(rig.ui.infos.empty());
  EXPECT_TRUE(rig.ui.unhandled.empty());
  EXPECT_EQ(rig.ui.progress.history.at(3), std::string("label:") + kWaitText);
  EXPECT_EQ(Opens(rig), 1) << "nothing to open while the device is away";
  EXPECT_EQ(rig.Commands(), (std::vector<int>{1})) << "only the poll that unplugged it reached a device";
}

// ------------------------------------------- a glitch, then the step again

struct GlitchCase {
  const char* name;
  const char* fault;
  Ending ending;
  std::function<StepOutcome(StepsRig&)> run;
};

void PrintTo(const GlitchCase& c, std::ostream* os) { *os << c.name; }

// The same device memory and files for the rig with the glitch and the clean one.
void Prepare(StepsRig& rig) {
  rig.Sim().SetSettingsMemory(sim::MakeSettingsMemory(5, {20, 40, 70}, 1));
  rig.WriteFile("fw.rom", MakeFirmware(3, 7, 1, 0x4100, 0x4000));
  const auto saved = sim::MakeSettingsMemory(5, {20, 40, 70}, 9);
  rig.WriteFile("s.nstr", fw::BuildSettingsFile(0x4100, Bytes(saved.begin() + 32, saved.end())));
}

StepOutcome Download(StepsRig& rig) {
  fw::DownloadOptions options;
  options.filePath = rig.Path("fw.rom");
  return rig.Core().Download(options);
}
StepOutcome Backup(StepsRig& rig) { return rig.Core().Backup({rig.Path("settings.nstr")}); }
StepOutcome Restore(StepsRig& rig) {
  fw::RestoreOptions options;
  options.filePath = rig.Path("s.nstr");
  return rig.Core().Restore(options);
}

class GlitchTest : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(GlitchTest, StepFailsWithTheLinksMessageAndItsRepeatLeavesWhatACleanRunLeaves) {
  const GlitchCase& c = GetParam();
  StepsRig clean(DeviceOptions(), Wiring::ById);
  Prepare(clean);
  ASSERT_EQ(c.run(clean), StepOutcome::Done);

  sim::Options options = DeviceOptions();
  options.faults.push_back(sim::ParseFault(c.fault));
  StepsRig rig(options, Wiring::ById);
  Prepare(rig);
  const std::string before = rig.Sim().PortPath();

  EXPECT_EQ(c.run(rig), StepOutcome::DeviceError);
  const std::vector<std::string>& shown = c.ending == Ending::MessageBeforeCleanup ? rig.ui.errors : rig.ui.unhandled;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(CheckEnding(rig, c.ending, shown[0]), "");
  EXPECT_EQ(shown[0].rfind("RS232.", 0), 0u) << "the link's own words: " << shown[0];
  const std::vector<std::string> files = rig.Files();
  EXPECT_EQ(std::count(files.begin(), files.end(), "settings.nstr"), 0) << "no half backup";

  rig.ResetUi();
  EXPECT_EQ(c.run(rig), StepOutcome::Done);
  EXPECT_NE(rig.Sim().PortPath(), before);
  EXPECT_TRUE(rig.ui.errors.empty());
  EXPECT_TRUE(rig.ui.unhandled.empty());
  EXPECT_EQ(rig.Sim().ProgramMemory(), clean.Sim().ProgramMemory());
  EXPECT_EQ(rig.Sim().SettingsMemory(), clean.Sim().SettingsMemory());
  EXPECT_EQ(rig.Files(), clean.Files());
  EXPECT_EQ(ReadAll(rig.Path("settings.nstr")), ReadAll(clean.Path("settings.nstr")));
}

INSTANTIATE_TEST_SUITE_P(
    Replug, GlitchTest,
    ::testing::Values(GlitchCase{"DownloadInTheSecondPage", "hangup:cmd=10:at=40:pause=300",
                                 Ending::MessageBeforeCleanup, Download},
                      GlitchCase{"BackupHalfWay", "hangup:cmd=5:at=60:pause=300", Ending::ReportAfterCleanup, Backup},
                      GlitchCase{"RestoreInTheFirstRecord", "hangup:cmd=4:at=1:pause=300", Ending::ReportAfterCleanup,
                                 Restore}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stepstest
