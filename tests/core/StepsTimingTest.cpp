// The service steps on a fake clock and an in-memory line: the reply
// deadlines of each phase, the wait loop's pauses and port reopening, the
// gauge's rounding, the device search and the refusal of overlapping steps.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/ServiceCore.h"
#include "core/SettingsFile.h"
#include "tests/support/FakeSerialApi.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempFolder.h"
#include "tests/core/StepsOnFakeLine.h"

namespace {

using coretest::kAddress;
using coretest::MiniDevice;
using coretest::StepsOnFakeLine;
using fw::StepOutcome;
using fwtest::Frame;

TEST_F(StepsOnFakeLine, EachPhaseWaitsItsOwnReplyTime) {
  fw::ServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(2));
  ASSERT_EQ(core.Download(), StepOutcome::Done);
  using Map = std::map<int, std::set<int>>;
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {10, {500}}, {20, {800}}, {5, {500}}, {4, {500}}, {7, {500}},
                                  {6, {500}}}));

  device_.timeouts.clear();
  ASSERT_EQ(core.Backup({folder_ / "b.nstr"}), StepOutcome::Done);
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {5, {500}}}));

  device_.timeouts.clear();
  ui_.openFileAnswers.push_back(SettingsFile());
  ASSERT_EQ(core.Restore(), StepOutcome::Done);
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {5, {500}}, {12, {3000}}, {4, {3000}}, {7, {3000}}}));
}

TEST_F(StepsOnFakeLine, WaitReopensThePortAndPauses300MsAfterEachSilentRequest) {
  fw::ServiceCore& core = Core();
  device_.silentPolls = 6;  // two whole identity requests
  ASSERT_EQ(core.Backup({folder_ / "b.nstr"}), StepOutcome::Done);

  // Exchange: 2 ms before the first attempt, 50 ms between attempts; the
  // wait loop: 300 ms after a request that got no answer.
  const std::vector<uint32_t> sleeps = fake_.clock.SleepDurations();
  ASSERT_GE(sleeps.size(), 9u);
  EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 9),
            (std::vector<uint32_t>{2, 50, 50, 300, 2, 50, 50, 300, 2}));
  // The port is opened again after each silent request, before the pause.
  const std::vector<std::string> events = fake_.serial.EventNamesWithout(
      {"queues", "line", "reads-at-once", "dtr", "rts", "purge", "boost", "restore"});
  const std::vector<std::string> expectedStart{"open COM1",  "write 6",    "write 6", "write 6",
                                               "close COM1", "open COM1",  "write 6", "write 6",
                                               "write 6",    "close COM1", "open COM1", "write 6"};
  ASSERT_GE(events.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 12), expectedStart);
  EXPECT_EQ(events.back(), "close COM1");
}

struct CommitCase {
  const char* name;
  std::vector<Frame> statuses;
  StepOutcome outcome;
  std::vector<uint32_t> sleeps;  // every sleep from the first commit's on
  std::vector<std::string> errors;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitRetryTest : public StepsOnFakeLine, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitRetryTest, TriesThreeTimes50MsApart) {
  const CommitCase& c = GetParam();
  fw::ServiceCore& core = Core();
  device_.commitStatus = c.statuses;
  ui_.openFileAnswers.push_back(Firmware(1));
  // Note the clock's sleeps from the first commit request on.
  std::size_t firstCommitSleep = 0;
  fake_.serial.device = [&](const Frame& request) {
    if (request[4] == 20 && firstCommitSleep == 0) firstCommitSleep = fake_.clock.Sleeps().size();
    return device_.Answer(request);
  };
  EXPECT_EQ(core.Download(), c.outcome);
  const std::vector<uint32_t> all = fake_.clock.SleepDurations();
  ASSERT_GT(firstCommitSleep, 0u);
  // The sleep just before the first commit is its Exchange's 2 ms.
  const std::vector<uint32_t> fromCommit(all.begin() + static_cast<std::ptrdiff_t>(firstCommitSleep) - 1, all.end());
  EXPECT_EQ(fromCommit, c.sleeps);
  EXPECT_EQ(ui_.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommitRetryTest,
    ::testing::Values(CommitCase{"TwoFailuresHidden", {{0x01, 0}, {0x02, 0}}, StepOutcome::Done,
                                 // then 5, 4, 7 and 6 of the finishing sequence
                                 {2, 50, 2, 50, 2, 2, 2, 2, 2}, {}},
                      CommitCase{"ThreeFailuresLastOneShown",
                                 {{0x01, 0}, {0x02, 0}, {0x00, 2}},
                                 StepOutcome::DeviceError,
                                 {2, 50, 2, 50, 2},
                                 {"Ошибка адресации (2)."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The wait for the boot loader has no limit of its own: against a device that
// never answers it polls on in virtual time, which costs nothing. The fakes
// end such a run at once with a message, instead of letting it grow until
// the machine kills it.
TEST_F(StepsOnFakeLine, AWaitThatNeverEndsStopsTheTestWithAMessage) {
  device_.silentCommands.insert(1);
  fw::ServiceCore& core = Core();
  EXPECT_DEATH(core.Backup({folder_ / "b.nstr"}), "RUNAWAY WAIT: virtual time passed 3600000 ms");
}

TEST_F(StepsOnFakeLine, GaugeRoundsHalvesToEven) {
  fw::ServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(8));
  ASSERT_EQ(core.Download(), StepOutcome::Done);
  EXPECT_EQ(ui_.progress.gauges, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST_F(StepsOnFakeLine, ClosingRequestWithoutAnswerStillEndsWithTheFinalMessage) {
  fw::ServiceCore& core = Core();
  device_.silentCommands = {6};
  ui_.openFileAnswers.push_back(Firmware(1));
  EXPECT_EQ(core.Download(), StepOutcome::Done);
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_EQ(ui_.infos, std::vector<std::string>{
                           "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера."});
}

TEST_F(StepsOnFakeLine, AStepStartedInsideAnotherIsRefused) {
  fw::ServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(1));
  std::vector<StepOutcome> inner;
  ui_.onProcessMessages = [&] {
    if (inner.empty()) {
      inner.push_back(core.Backup());
      inner.push_back(core.Restore());
      inner.push_back(core.Download());
    }
  };
  EXPECT_EQ(core.Download(), StepOutcome::Done);
  EXPECT_EQ(inner, (std::vector<StepOutcome>{StepOutcome::Busy, StepOutcome::Busy, StepOutcome::Busy}));
  EXPECT_EQ(ui_.progress.created, 1);
  EXPECT_EQ(ui_.openFileRequests.size(), 1u);
  EXPECT_FALSE(core.StepRunning());
}

TEST_F(StepsOnFakeLine, NoDeviceFoundEndsEveryStepBeforeItStarts) {
  fw::ServiceCore& core = Core([](fw::CoreOptions& o) {
    o.findUsbPorts = [] { return std::vector<std::string>{}; };
    o.portNumberOf = [](const std::string&) { return 0; };
  });
  core.SetAutoSearch(true);
  ui_.openFileAnswers.push_back(Firmware(1));
  EXPECT_EQ(core.Download(), StepOutcome::NotStarted);
  EXPECT_EQ(core.Backup(), StepOutcome::NotStarted);
  EXPECT_EQ(core.Restore(), StepOutcome::NotStarted);
  EXPECT_EQ(ui_.errors, std::vector<std::string>(3, "Не вижу МК."));
  EXPECT_EQ(ui_.progress.created, 0);
  EXPECT_TRUE(ui_.openFileRequests.empty());
  EXPECT_TRUE(fake_.serial.writes.empty());
}

// A port that is there but cannot be used: this user may not open it, or a
// lock file nobody can read or replace keeps it. The step says why instead of
// waiting for a device that can never answer, or of only "Не вижу МК.", with
// and without the search.
struct UnusablePortCase {
  const char* name;
  fwtest::PortState state;
  std::string why;
};

void PrintTo(const UnusablePortCase& c, std::ostream* os) { *os << c.name; }

class UnusablePortTest : public StepsOnFakeLine, public ::testing::WithParamInterface<UnusablePortCase> {};

TEST_P(UnusablePortTest, IsExplainedBeforeAnyStep) {
  fake_.serial.SetPort(1, GetParam().state, "/dev/ttyACM0");
  fw::ServiceCore& core = Core([](fw::CoreOptions& o) {
    o.findUsbPorts = [] { return std::vector<std::string>{"/dev/ttyACM0"}; };
    o.portNumberOf = [](const std::string&) { return 1; };
  });
  const std::string& why = GetParam().why;

  EXPECT_EQ(core.Backup(), StepOutcome::NotStarted);
  core.SetAutoSearch(true);
  EXPECT_EQ(core.Backup(), StepOutcome::NotStarted);

  // The link found no port it could open, when it was made and when the
  // search asked it to open the device's.
  constexpr char kNoPort[] = "Нет свободного COM-порта!";
  EXPECT_EQ(ui_.errors, (std::vector<std::string>{kNoPort, why, kNoPort, "Не вижу МК.\n" + why}));
  EXPECT_EQ(ui_.progress.created, 0);
  EXPECT_TRUE(fake_.serial.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UnusablePortTest,
    ::testing::Values(
        UnusablePortCase{"ThisUserMayNotOpenIt", fwtest::PortState::Denied,
                         "Нет доступа к порту /dev/ttyACM0: у пользователя нет права открыть его. Добавьте "
                         "пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в систему "
                         "заново, или установите правило udev из пакета программы, затем переподключите МК."},
        UnusablePortCase{"KeptByALockNobodyCanRead", fwtest::PortState::Blocked,
                         "COM1: порт заблокирован: /run/lock/LCK..ttyACM0 — этот файл блокировки нельзя прочесть "
                         "или заменить."}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ device search

struct SearchCase {
  const char* name;
  bool autoSearch;
  std::vector<std::pair<std::string, int>> candidates;  // device path, COM number
  bool found;
  int port;  // the link's port afterwards
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class LocateDeviceTest : public StepsOnFakeLine, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LocateDeviceTest, FindsThePortOfTheUsbFunction) {
  const SearchCase& c = GetParam();
  fake_.serial.SetPort(2, fwtest::PortState::Present);
  int searches = 0;
  fw::ServiceCore& core = Core([&](fw::CoreOptions& o) {
    o.findUsbPorts = [&] {
      ++searches;
      std::vector<std::string> paths;
      for (const auto& [path, n] : c.candidates) paths.push_back(path);
      return paths;
    };
    o.portNumberOf = [&](const std::string& path) {
      for (const auto& [p, n] : c.candidates)
        if (p == path) return n;
      return 0;
    };
  });
  core.SetAutoSearch(c.autoSearch);
  EXPECT_EQ(core.LocateDevice(), c.found);
  EXPECT_EQ(core.Link().PortNumber, c.port);
  if (!c.autoSearch) {
    EXPECT_EQ(searches, 0);
    EXPECT_TRUE(fake_.serial.events.empty());  // no scan, nothing opened
  }
  EXPECT_EQ(ui_.errors, c.found ? std::vector<std::string>{} : std::vector<std::string>{"Не вижу МК."});
  if (c.found && c.autoSearch) {
    EXPECT_EQ(fake_.serial.OpenPortNumber(), c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LocateDeviceTest,
    ::testing::Values(SearchCase{"SearchOffUsesTheLinksPort", false, {}, true, 1},
                      SearchCase{"NothingConnected", true, {}, false, 1},
                      SearchCase{"FirstGoneSecondPresent", true, {{"/dev/ttyACM3", 5}, {"/dev/ttyACM4", 2}}, true, 2},
                      SearchCase{"NumberOutsideThePortTable", true, {{"/dev/ttyACM9", 40}}, false, 1},
                      SearchCase{"UnmappedDevice", true, {{"/dev/ttyACM0", 0}}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
