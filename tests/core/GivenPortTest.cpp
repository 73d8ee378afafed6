// A core given its port in its options: start-up checks that port alone and
// says what it found, for the front end to word; and a trace given in the
// options gets every step's end in the front end's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Ports.h"
#include "core/ServiceCore.h"
#include "tests/core/StepsOnFakeLine.h"
#include "util/PortTexts.h"

namespace coretest {
namespace {

using fw::PortCheck;
using fw::StepOutcome;
using fwtest::PortState;

class GivenPort : public StepsOnFakeLine {
 protected:
  // A core on the fake serial layer, started with port; the start's result.
  PortCheck Start(const std::optional<fw::PortChoice>& port, std::function<void(fw::CoreOptions&)> adjust = nullptr) {
    // Start sets only these fields, then hands the options to adjust, so a test can override any
    // of them, the port included. Unlike the base fixture's Core, Start neither changes the
    // working folder nor clears the fake's events and sleeps.
    fw::CoreOptions options;
    options.iniPath = folder_ / "service.ini";
    options.platform = fake_.Link();
    options.enterProgramFolder = false;
    options.port = port;
    if (adjust) adjust(options);
    // Assigning core_ destroys any core a previous Start made; TearDown resets it before the
    // working folder is put back.
    core_ = std::make_unique<fw::ServiceCore>(std::move(options));
    return core_->StartUp();
  }

  // A trace that was never written reads as an empty string: the stream fails to open and nothing
  // is copied into text.
  std::string ReadTrace(const std::string& name) {
    std::ifstream in(folder_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

struct PortCase {
  const char* name;
  int number;               // the port given
  PortState state;          // of that port (COM1 is always there besides)
  PortCheck::Failure failure;
  // The row's expected error text; for the failing rows it is built from the same functions and
  // holder the core is given.
  std::string error;        // empty: none
  int linkPort;             // the link's port after a good start
  std::string portText;
};

// Lets gtest print a case by its name rather than dump the struct's bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class GivenPortCheck : public GivenPort, public ::testing::WithParamInterface<PortCase> {};

TEST_P(GivenPortCheck, StartUpNamesWhatItFoundForTheFrontEndToShow) {
  const PortCase& c = GetParam();
  // Port 3 is present in every case as well as COM1, so a failure shows that start-up judged only
  // the given port.
  fake_.serial.SetPort(3, PortState::Present);
  if (c.number > 0) fake_.serial.SetPort(c.number, c.state);
  // Only the "Taken" row uses port 2. Its expected text comes from TakenPortText with this same
  // holder, "minicom" and 4321.
  fake_.serial.holders[2] = platform::PortHolder{"minicom", 4321};

  const PortCheck check = Start(fw::PortChoice{c.number, std::string()});

  EXPECT_EQ(check.failure, c.failure);
  EXPECT_EQ(check.error, c.error);
  // The link itself may have said it found no free port; the check's own
  // text is the front end's to show.
  if (!c.error.empty()) {
    // The error must be carried back in check.error and not also shown by the core through
    // ui_.errors.
    EXPECT_EQ(std::find(ui_.errors.begin(), ui_.errors.end(), c.error), ui_.errors.end()) << "shown by the core";
  }
  // linkPort and portText are compared only on success; the failing rows leave them 0 and empty.
  if (c.failure == PortCheck::Failure::None) {
    EXPECT_EQ(core_->Link().PortNumber, c.linkPort);
    EXPECT_EQ(check.portText, c.portText);
  }
}

// The lambda turns each row's name into the test's suffix, for example
// GivenPortCheck.StartUpNamesWhatItFoundForTheFrontEndToShow/Taken.
INSTANTIATE_TEST_SUITE_P(
    Ports, GivenPortCheck,
    ::testing::Values(
        PortCase{"Present", 3, PortState::Present, PortCheck::Failure::None, "", 3, "COM3: /dev/ttyFAKE3"},
        PortCase{"Absent", 5, PortState::Absent, PortCheck::Failure::Device,
                 "Порт COM5 не найден или занят другой программой.", 0, ""},
        PortCase{"Taken", 2, PortState::Taken, PortCheck::Failure::Device,
                 fw::TakenPortText("COM2", platform::PortHolder{"minicom", 4321}), 0, ""},
        PortCase{"Denied", 4, PortState::Denied, PortCheck::Failure::Device, fw::NoAccessText("COM4", false), 0, ""},
        PortCase{"Blocked", 6, PortState::Blocked, PortCheck::Failure::Device,
                 fw::BlockedPortText("COM6", "/run/lock/LCK..ttyFAKE6"), 0, ""}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(GivenPort, AChoiceOfNeitherNumberNorPathIsTheStoredPort) {
  {
    std::ofstream store(folder_ / "service.ini", std::ios::binary);
    // Written in binary with CRLF line ends, so the store holds exactly these bytes.
    store << "[RS232]\r\nPort=3\r\n";
  }
  fake_.serial.SetPort(3, PortState::Present);
  // A choice with number 0 and an empty path falls back to Port=3 from the [RS232] section.
  const PortCheck check = Start(fw::PortChoice{});
  EXPECT_EQ(check.failure, PortCheck::Failure::None);
  EXPECT_EQ(core_->Link().PortNumber, 3);
  EXPECT_EQ(check.portText, "COM3: /dev/ttyFAKE3");
  EXPECT_EQ(check.devicePath, "/dev/ttyFAKE3");
}

TEST_F(GivenPort, EveryOtherPortIsHiddenFromTheLink) {
  fake_.serial.SetPort(3, PortState::Present);
  ASSERT_EQ(Start(fw::PortChoice{3, std::string()}).failure, PortCheck::Failure::None);
  platform::SerialApi& serial = core_->Link().Serial();
  // The base fixture made COM1 present, yet once the core starts on port 3 the link's serial layer
  // reports port 1 absent and PortsFound[1] is false.
  EXPECT_EQ(serial.Examine(1), platform::PortState::Absent);
  EXPECT_EQ(serial.Examine(3), platform::PortState::Usable);
  EXPECT_FALSE(core_->Link().PortsFound[1]);
}

TEST_F(GivenPort, APathOnTheCallersOwnSerialLayerIsAUsageError) {
  // Number 0 with a path: on this fake serial layer the choice is refused as a usage error, not a
  // device one.
  const PortCheck check = Start(fw::PortChoice{0, "/dev/ttyUSB7"});
  EXPECT_EQ(check.failure, PortCheck::Failure::Usage);
  EXPECT_EQ(check.error, "Порт по пути /dev/ttyUSB7 здесь не поддерживается.");
}

TEST_F(GivenPort, LocksLeftByOthersAreWarnings) {
  fake_.serial.SetPort(3, PortState::Present);
  const platform::LeftLock left{"/run/lock/LCK..ttyFAKE3", 99999};
  // A lock left on the given port by process 99999 does not fail the start. It gives exactly one
  // warning, worded by LeftLockText from the same lock.
  fake_.serial.leftLocks[3] = {left};
  const PortCheck check = Start(fw::PortChoice{3, std::string()});
  EXPECT_EQ(check.failure, PortCheck::Failure::None);
  EXPECT_EQ(check.warnings, std::vector<std::string>{fw::LeftLockText(left)});
}

TEST_F(GivenPort, WithoutAPortStartUpChecksNothing) {
  // The window's start-up: COM9 in the store is absent, yet nothing fails
  // before a step.
  {
    std::ofstream store(folder_ / "service.ini", std::ios::binary);
    store << "[RS232]\r\nPort=9\r\n";
  }
  // With no port, start-up skips the check entirely, so COM9 from the store, never made present on
  // the fake, goes unnoticed.
  const PortCheck check = Start(std::nullopt);
  EXPECT_EQ(check.failure, PortCheck::Failure::None);
  EXPECT_TRUE(check.error.empty());
  EXPECT_TRUE(check.portText.empty());
}

TEST_F(GivenPort, TheGivenTraceNotesEachStepsEndInTheCallersWords) {
  {
    std::ofstream store(folder_ / "service.ini", std::ios::binary);
    // The store names store.trace, but the options name given.trace; the test shows the options
    // win.
    store << "[Debug]\r\nTrace=store.trace\r\n";
  }
  fake_.serial.SetPort(1, PortState::Present);
  ASSERT_EQ(Start(fw::PortChoice{1, std::string()},
                  [this](fw::CoreOptions& o) {
                    o.trace.path = folder_ / "given.trace";
                    o.trace.station = "COM1";
                    // Wraps each outcome's name in angle brackets, so finding "<done>" proves the
                    // trace used this word and not a default.
                    o.trace.outcomeWord = [](StepOutcome outcome) {
                      return std::string("<") + fw::StepOutcomeName(outcome) + ">";
                    };
                  })
                .failure,
            PortCheck::Failure::None);
  ASSERT_EQ(core_->Backup({folder_ / "b.nstr"}), StepOutcome::Done);
  // Records a step's end without running the step, here as a cancelled restore.
  core_->NoteStepEnd("restore", StepOutcome::Cancelled);

  const std::string trace = ReadTrace("given.trace");
  EXPECT_NE(trace.find("COM1"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" backup: <done>\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" restore: <cancelled>\n"), std::string::npos) << trace;
  // The backup line must come before the restore line, in the order the two ends were noted.
  EXPECT_LT(trace.find(" backup: <done>\n"), trace.find(" restore: <cancelled>\n"));
  // Passes whether store.trace is missing or empty, since ReadTrace gives "" for both.
  EXPECT_TRUE(ReadTrace("store.trace").empty()) << "the store's trace is for the window alone";
}

}  // namespace
}  // namespace coretest
