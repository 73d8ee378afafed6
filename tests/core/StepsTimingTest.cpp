// The service steps on a fake clock and an in-memory line: the reply
// deadlines of each phase, the wait loop's pauses and port reopening, the
// gauge's rounding, the device search and the refusal of overlapping steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "tests/support/Unprivileged.h"
#include "util/Helpers.h"

namespace {

using fw::StepOutcome;
using fwtest::Frame;

constexpr uint8_t kAddress = 0xF4;

// A boot loader good enough for timing: answers every command at once, keeps
// no program memory, serves a fixed settings memory.
struct MiniDevice {
  int silentPolls = 0;  // identity requests that go unanswered first
  std::set<int> silentCommands;
  std::vector<Frame> commitStatus;  // status bytes of the next commits; then 00 00
  std::array<uint8_t, 4096> settings{};
  // ReplyTimeout in force when each command went out.
  std::map<int, std::set<int>> timeouts;
  std::function<int()> replyTimeout;

  fwtest::DeviceReply Answer(const Frame& request) {
    // A request whose bytes do not sum to 0 is line noise to a boot loader.
    if (request.size() < 6 || fwtest::ZeroSumByte(request) != 0) return {};
    const int command = request[4];
    timeouts[command].insert(replyTimeout());
    if (silentCommands.count(command) != 0) return {};
    if (command == 1 && silentPolls > 0) {
      --silentPolls;
      return {};
    }
    Frame data;
    if (command == 1) data = {0x01, 0x00, 0x41};
    if (command == 20) {
      data = {0x00, 0x00};
      if (!commitStatus.empty()) {
        data = commitStatus.front();
        commitStatus.erase(commitStatus.begin());
      }
    }
    if (command == 5) {
      const std::size_t block = request[5] | (request[6] << 8);
      data.assign(settings.begin() + static_cast<std::ptrdiff_t>(block * 32),
                  settings.begin() + static_cast<std::ptrdiff_t>(block * 32 + 32));
    }
    return fwtest::ReplyFrame(kAddress, 0x00, data, 1);
  }
};

class StepsOnFakeLine : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    fake_.serial.SetPort(1, fwtest::PortState::Present);
    fake_.serial.echo = true;
    fake_.serial.device = [this](const Frame& request) { return device_.Answer(request); };
    device_.replyTimeout = [this] { return core_->Link().ReplyTimeout; };
    // Records of 20 and 70 bytes after a two-entry table.
    device_.settings.fill(0xFF);
    uint8_t* image = device_.settings.data() + 32;
    const uint8_t table[] = {2, 7, 0, 0, 44, 0, 20, 0, 64, 0, 70, 0};
    std::copy(std::begin(table), std::end(table), image);
  }
  void TearDown() override {
    core_.reset();
    std::filesystem::current_path(previousDir_);
  }

  fw::TServiceCore& Core(std::function<void(fw::CoreOptions&)> adjust = nullptr) {
    fw::CoreOptions options;
    options.iniPath = folder_ / "service.ini";
    options.platform = fake_.Link();
    if (adjust) adjust(options);
    core_ = std::make_unique<fw::TServiceCore>(std::move(options));
    core_->StartUp();
    std::filesystem::current_path(folder_.Path());
    fake_.serial.events.clear();
    fake_.clock.ClearSleeps();
    return *core_;
  }

  std::string Firmware(int pages) {
    std::vector<uint8_t> file(static_cast<std::size_t>(pages) * 1024 + 7, 0x11);
    const uint8_t trailer[] = {0x01, 0x00, 0x41, 0x00, 0x00, 0x00, 0x08};
    std::copy(std::begin(trailer), std::end(trailer), file.end() - 7);
    const std::string path = folder_ / "fw.rom";
    fwtest::WriteBytes(path, std::string(file.begin(), file.end()));
    return path;
  }

  std::string SettingsFile() {
    const std::vector<uint8_t> image(device_.settings.begin() + 32, device_.settings.end());
    const std::vector<uint8_t> file = fw::BuildSettingsFile(0x4100, image);
    const std::string path = folder_ / "s.nstr";
    fwtest::WriteBytes(path, std::string(file.begin(), file.end()));
    return path;
  }

  fwtest::TempFolder folder_;
  fwtest::FakePlatform fake_;
  fwtest::ScriptedUi ui_;
  MiniDevice device_;
  std::unique_ptr<fw::TServiceCore> core_;
  std::filesystem::path previousDir_;
};

// Installed in /usr/bin, the program's folder is not the user's to write in:
// start-up moves to the user's own folder, and step 1's dated backup lands
// there instead of failing with "нет доступа". The test's own folder stands
// for /usr/bin: it belongs to root, and the step runs as nobody.
TEST_F(StepsOnFakeLine, BackupOfAnOrdinaryUserLandsInTheirOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
  ::chmod(folder_.Path().c_str(), 0755);
  const std::string home = folder_ / "home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  // StartUp moves to the executable's folder: the test binary's, root's too.
  ASSERT_NE(::access(fw::ExecutableFolder().c_str(), R_OK | X_OK), -1);

  const int result = fwtest::RunUnprivileged([&] {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    fw::CoreOptions options;
    options.iniPath = home + "/service.ini";
    options.platform = fake_.Link();
    core_ = std::make_unique<fw::TServiceCore>(std::move(options));
    core_->StartUp();
    if (core_->bGetParamsClick() != StepOutcome::Done) return 11;
    const std::string saved = core_->LastBackupName();
    if (saved.find('/') != std::string::npos) return 12;  // the dated name, in the current folder
    return std::filesystem::exists(home + "/fwservice/" + saved) ? 0 : 13;
  });
  // 11: the step failed (the folder stayed read-only); 13: the file is elsewhere.
  EXPECT_EQ(result, 0);
}

TEST_F(StepsOnFakeLine, EachPhaseWaitsItsOwnReplyTime) {
  fw::TServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(2));
  ASSERT_EQ(core.bLoadProgClick(), StepOutcome::Done);
  using Map = std::map<int, std::set<int>>;
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {10, {500}}, {20, {800}}, {5, {500}}, {4, {500}}, {7, {500}},
                                  {6, {500}}}));

  device_.timeouts.clear();
  ASSERT_EQ(core.bGetParamsClick({folder_ / "b.nstr"}), StepOutcome::Done);
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {5, {500}}}));

  device_.timeouts.clear();
  ui_.openFileAnswers.push_back(SettingsFile());
  ASSERT_EQ(core.bSetParamsClick(), StepOutcome::Done);
  EXPECT_EQ(device_.timeouts, (Map{{1, {100}}, {5, {500}}, {12, {3000}}, {4, {3000}}, {7, {3000}}}));
}

TEST_F(StepsOnFakeLine, WaitReopensThePortAndPauses300MsAfterEachSilentRequest) {
  fw::TServiceCore& core = Core();
  device_.silentPolls = 6;  // two whole identity requests
  ASSERT_EQ(core.bGetParamsClick({folder_ / "b.nstr"}), StepOutcome::Done);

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
  fw::TServiceCore& core = Core();
  device_.commitStatus = c.statuses;
  ui_.openFileAnswers.push_back(Firmware(1));
  // Note the clock's sleeps from the first commit request on.
  std::size_t firstCommitSleep = 0;
  fake_.serial.device = [&](const Frame& request) {
    if (request[4] == 20 && firstCommitSleep == 0) firstCommitSleep = fake_.clock.Sleeps().size();
    return device_.Answer(request);
  };
  EXPECT_EQ(core.bLoadProgClick(), c.outcome);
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
  fw::TServiceCore& core = Core();
  EXPECT_DEATH(core.bGetParamsClick({folder_ / "b.nstr"}), "RUNAWAY WAIT: virtual time passed 3600000 ms");
}

TEST_F(StepsOnFakeLine, GaugeRoundsHalvesToEven) {
  fw::TServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(8));
  ASSERT_EQ(core.bLoadProgClick(), StepOutcome::Done);
  EXPECT_EQ(ui_.progress.gauges, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST_F(StepsOnFakeLine, ClosingRequestWithoutAnswerStillEndsWithTheFinalMessage) {
  fw::TServiceCore& core = Core();
  device_.silentCommands = {6};
  ui_.openFileAnswers.push_back(Firmware(1));
  EXPECT_EQ(core.bLoadProgClick(), StepOutcome::Done);
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_EQ(ui_.infos, std::vector<std::string>{
                           "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера."});
}

TEST_F(StepsOnFakeLine, AStepStartedInsideAnotherIsRefused) {
  fw::TServiceCore& core = Core();
  ui_.openFileAnswers.push_back(Firmware(1));
  std::vector<StepOutcome> inner;
  ui_.onProcessMessages = [&] {
    if (inner.empty()) {
      inner.push_back(core.bGetParamsClick());
      inner.push_back(core.bSetParamsClick());
      inner.push_back(core.bLoadProgClick());
    }
  };
  EXPECT_EQ(core.bLoadProgClick(), StepOutcome::Done);
  EXPECT_EQ(inner, (std::vector<StepOutcome>{StepOutcome::Busy, StepOutcome::Busy, StepOutcome::Busy}));
  EXPECT_EQ(ui_.progress.created, 1);
  EXPECT_EQ(ui_.openFileRequests.size(), 1u);
  EXPECT_FALSE(core.StepRunning());
}

TEST_F(StepsOnFakeLine, NoDeviceFoundEndsEveryStepBeforeItStarts) {
  fw::TServiceCore& core = Core([](fw::CoreOptions& o) {
    o.findUsbPorts = [] { return std::vector<std::string>{}; };
    o.portNumberOf = [](const std::string&) { return 0; };
  });
  core.AutoSearch = true;
  ui_.openFileAnswers.push_back(Firmware(1));
  EXPECT_EQ(core.bLoadProgClick(), StepOutcome::NotStarted);
  EXPECT_EQ(core.bGetParamsClick(), StepOutcome::NotStarted);
  EXPECT_EQ(core.bSetParamsClick(), StepOutcome::NotStarted);
  EXPECT_EQ(ui_.errors, std::vector<std::string>(3, "Не вижу МК."));
  EXPECT_EQ(ui_.progress.created, 0);
  EXPECT_TRUE(ui_.openFileRequests.empty());
  EXPECT_TRUE(fake_.serial.writes.empty());
}

// A port that is there but that this user may not open: the step says why
// and how to fix it instead of waiting for a device that can never answer,
// or of only "Не вижу МК.".
TEST_F(StepsOnFakeLine, PortThisUserMayNotOpenIsExplainedBeforeAnyStep) {
  fake_.serial.SetPort(1, fwtest::PortState::Denied, "/dev/ttyACM0");
  fw::TServiceCore& core = Core([](fw::CoreOptions& o) {
    o.findUsbPorts = [] { return std::vector<std::string>{"/dev/ttyACM0"}; };
    o.portNumberOf = [](const std::string&) { return 1; };
  });
  const std::string why =
      "Нет доступа к порту /dev/ttyACM0: у пользователя нет права открыть его. Добавьте пользователя в группу "
      "dialout (sudo usermod -aG dialout $USER) и войдите в систему заново, или установите правило udev из пакета "
      "программы, затем переподключите МК.";

  EXPECT_EQ(core.bGetParamsClick(), StepOutcome::NotStarted);
  core.AutoSearch = true;
  EXPECT_EQ(core.bGetParamsClick(), StepOutcome::NotStarted);

  // The link found no port it could open, when it was made and when the
  // search asked it to open the device's.
  constexpr char kNoPort[] = "Нет свободного COM-порта!";
  EXPECT_EQ(ui_.errors, (std::vector<std::string>{kNoPort, why, kNoPort, "Не вижу МК.\n" + why}));
  EXPECT_EQ(ui_.progress.created, 0);
  EXPECT_TRUE(fake_.serial.writes.empty());
}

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
  fw::TServiceCore& core = Core([&](fw::CoreOptions& o) {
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
  core.AutoSearch = c.autoSearch;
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
