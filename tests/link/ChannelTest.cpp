// The serial channel on the fake machine: port scan and fallback, the open
// sequence, line settings with read-back, settings in the ini file, and the
// operator commands behind the password gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "link/PortChooser.h"
#include "tests/link/LinkFixture.h"
#include "tests/support/TempFolder.h"
#include "util/AccessGate.h"
#include "util/IniStore.h"

namespace linktest {
namespace {

using fwtest::PortState;

// The channel class on its own, with nothing of the protocol.
using BareChannel = fw::SerialChannel;

// A machine with COM3 and COM5 unless a test says otherwise.
class ChannelTest : public ::testing::Test {
 protected:
  // The constructor saves the global PasswordUnlocked flag and then unlocks it, so operator
  // commands run without a password prompt unless a test locks the gate. The destructor restores
  // the saved flag so one test's gate state never carries into the next.
  ChannelTest() : savedUnlocked_(fw::PasswordUnlocked) { fw::PasswordUnlocked = true; }
  ~ChannelTest() override {
    // The link is released here, before the flag is restored and before the fake platform and ui
    // members it was built against are destroyed.
    link.reset();
    fw::PasswordUnlocked = savedUnlocked_;
  }

  // Ports are marked Present before the Protocol is built because its constructor scans the
  // machine and picks a port; the default {3, 5} gives COM3 and COM5, and Make({}) gives a machine
  // with no free port. The events are cleared afterwards so Opens() and EventNames() show only
  // what the test itself triggers.
  fw::Protocol& Make(std::vector<int> ports = {3, 5}) {
    for (int n : ports) fake.serial.SetPort(n, PortState::Present);
    link = std::make_unique<fw::Protocol>(nullptr, nullptr, fake.Link());
    fake.serial.events.clear();
    return *link;
  }
  // rfind(prefix, 0) == 0 is a prefix test, so only "open COMn" events are kept and probes, line
  // writes and closes are skipped.
  std::vector<std::string> Opens() const {
    std::vector<std::string> out;
    for (const auto& name : fake.serial.EventNames())
      if (name.rfind("open ", 0) == 0) out.push_back(name);
    return out;
  }

  // Members are built in declaration order, so ui exists before the fake platform and the link,
  // and outlives both.
  fwtest::ScriptedUi ui;
  fwtest::FakePlatform fake;
  std::unique_ptr<fw::Protocol> link;

 private:
  // The flag's value when the fixture started, put back by the destructor.
  bool savedUnlocked_;
};

// On a machine with no ports, the bare channel reports kNoFreePort once when it is built and
// leaves every line field at zero. SetActive(true) with PortNumber 0 stays silent and opens
// nothing, but OpenPort(2) asks for a missing port with nothing to fall back to and reports a
// second time.
TEST_F(ChannelTest, BareChannelOnAMachineWithoutPortsComplainsOnceAndStaysInert) {
  BareChannel channel(nullptr, nullptr, fake.Link());
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoFreePort});
  EXPECT_EQ(channel.PortNumber, 0);
  EXPECT_EQ(channel.BaudRate, 0u);
  EXPECT_EQ(channel.ByteSize, 0);
  EXPECT_EQ(channel.StopBits, 0);
  EXPECT_EQ(channel.SectionName, "");
  channel.SetActive(true);
  EXPECT_EQ(ui.errors.size(), 1u) << "PortNumber 0: SetActive(true) is silent";
  EXPECT_TRUE(Opens().empty());
  channel.OpenPort(2);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{kNoFreePort, kNoFreePort}));
  EXPECT_FALSE(channel.IsOpen());
}

// With only COM7 present, the bare channel takes port 7 with its own line defaults and section
// name; PortCount counts the ports the scan found, here 1.
TEST_F(ChannelTest, BareChannelDefaultsWhenAPortExists) {
  fake.serial.SetPort(7, PortState::Present);
  BareChannel channel(nullptr, nullptr, fake.Link());
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(channel.PortNumber, 7);
  EXPECT_EQ(channel.BaudRate, 115200u);
  EXPECT_EQ(channel.ByteSize, 8);
  EXPECT_EQ(channel.Parity, 0);
  EXPECT_EQ(channel.StopBits, 2);
  EXPECT_EQ(channel.SectionName, "RS232Base");
  EXPECT_EQ(channel.PortCount, 1);
}

// The Protocol keeps its own section name "RS232" and rate even when no port is found.
// LoadSettings reports kNoFreePort only when the file names a port: with no key PortNumber stays 0
// and nothing happens, while Port=3 on a portless machine adds the second error.
TEST_F(ChannelTest, LinkWithoutPortsKeepsItsOwnDefaultsAndLoadSettingsComplainsOnlyForAPort) {
  fwtest::TempFolder folder;
  Make({});
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoFreePort});
  EXPECT_EQ(link->BaudRate, 115200u);
  EXPECT_EQ(link->SectionName, "RS232");
  EXPECT_EQ(link->PortNumber, 0);

  fw::IniStore empty(folder / "empty.ini");
  link->LoadSettings(empty);
  EXPECT_EQ(ui.errors.size(), 1u) << "no key: PortNumber 0 opens nothing";

  fw::IniStore withPort(folder / "port.ini");
  withPort.WriteInteger("RS232", "Port", 3);
  link->LoadSettings(withPort);
  EXPECT_EQ(ui.errors, (std::vector<std::string>{kNoFreePort, kNoFreePort}));
}

// The stored port held by another program, and no other port to take: it
// stays the link's port, the operator hears of it once however often the
// step's wait asks for it, and it is opened as soon as that program lets go.
TEST_F(ChannelTest, ABusyPortWithNoOtherStaysThePortAndOpensOnceFree) {
  fwtest::TempFolder folder;
  fake.serial.SetPort(1, PortState::Taken);
  Make({});
  // Construction met a machine whose only port was taken and already complained; clearing leaves
  // just what LoadSettings reports.
  ui.errors.clear();
  fw::IniStore store(folder / "port.ini");
  store.WriteInteger("RS232", "Port", 1);
  link->LoadSettings(store);
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoFreePort});
  EXPECT_EQ(link->PortNumber, 1);
  EXPECT_FALSE(link->IsOpen());
  // Three SetActive calls stand for repeated polls; the error count must stay at one and the port
  // must stay 1.
  for (int poll = 0; poll < 3; ++poll) link->SetActive(true);
  EXPECT_EQ(ui.errors.size(), 1u) << "told once, not at every poll";
  EXPECT_EQ(link->PortNumber, 1);
  EXPECT_FALSE(link->IsOpen());

  // Once the other program releases COM1, the next SetActive opens it without any new message.
  fake.serial.SetPort(1, PortState::Present);
  link->SetActive(true);
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(link->PortNumber, 1);
  EXPECT_EQ(ui.errors.size(), 1u);
}

// With another port free the stored one is left for it, as with a port that
// is not there at all.
TEST_F(ChannelTest, ABusyPortGivesWayToAFreeOne) {
  fwtest::TempFolder folder;
  fake.serial.SetPort(1, PortState::Taken);
  Make({5});
  fw::IniStore store(folder / "port.ini");
  store.WriteInteger("RS232", "Port", 1);
  link->LoadSettings(store);
  // COM1 is taken and COM5 is free, so LoadSettings moves to 5 and opens it with no error.
  EXPECT_EQ(link->PortNumber, 5);
  EXPECT_TRUE(link->IsOpen());
  EXPECT_TRUE(ui.errors.empty());
}

// One OpenPort call: the port asked for, the single open event expected, and the PortNumber
// expected afterwards.
struct OpenCase {
  const char* name;
  int asked;
  std::string opened;  // "" : nothing is opened
  int portNumber;      // afterwards
};
// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenPortTest : public ChannelTest, public ::testing::WithParamInterface<OpenCase> {};

// With COM3 and COM5 present, a present port is opened as asked, while a missing one (4) or one
// far out of range (40) falls back to the lowest found, COM3. Zero and negative opens nothing and
// leaves PortNumber at 3.
TEST_P(OpenPortTest, FallsBackToTheLowestPortFound) {
  const OpenCase& c = GetParam();
  Make();
  // This pins the premise that the constructor chose the lowest port found.
  ASSERT_EQ(link->PortNumber, 3);
  link->OpenPort(c.asked);
  // At most one open event is allowed, so a fallback opens the replacement port directly rather
  // than trying the asked port first.
  EXPECT_EQ(Opens(), c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  EXPECT_EQ(link->IsOpen(), !c.opened.empty());
  EXPECT_EQ(link->PortNumber, c.portNumber);
  EXPECT_TRUE(ui.errors.empty());
}

// The name generator turns each case's name into the test name, e.g.
// Com3AndCom5/OpenPortTest.FallsBackToTheLowestPortFound/Missing4.
INSTANTIATE_TEST_SUITE_P(Com3AndCom5, OpenPortTest,
                         ::testing::Values(OpenCase{"Present5", 5, "open COM5", 5},
                                           OpenCase{"Present3", 3, "open COM3", 3},
                                           OpenCase{"Missing4", 4, "open COM3", 3},
                                           OpenCase{"Above32", 40, "open COM3", 3},
                                           OpenCase{"Zero", 0, "", 3}, OpenCase{"Negative", -1, "", 3}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The exact event order is pinned. The sequence is: open, both queues at 1048576 (1024 × 1024)
// bytes, three line writes with stop bits 0, the final one with stop bits 2, read timeouts, DTR
// on, and a receive purge. Dropping or reordering a step fails here.
TEST_F(ChannelTest, OpenAppliesQueuesLineSettingsTimeoutsDtrAndEmptiesTheReceiveQueue) {
  Make();
  link->OpenPort(5);
  EXPECT_EQ(fake.serial.EventNames(),
            (std::vector<std::string>{"open COM5", "queues 1048576 1048576", "line 115200 8 0 0", "line 115200 8 0 0",
                                      "line 115200 8 0 0", "line 115200 8 0 2", "reads-at-once", "dtr on",
                                      "purge rx"}));
  EXPECT_TRUE(fake.serial.dtr);
  // LineOf reads back what the fake driver holds for COM5, not the link's own members.
  const platform::LineSettings line = fake.serial.LineOf(5);
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, platform::kNoParity);
  EXPECT_EQ(line.StopBits, platform::kTwoStopBits);
}

// Opening a second port must close the first beforehand; comparing the two iterators checks that
// "close COM3" precedes "open COM5" in the event list.
TEST_F(ChannelTest, ReopeningClosesTheOpenPortFirst) {
  Make();
  link->OpenPort(3);
  link->OpenPort(5);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 5);
  const auto names = fake.serial.EventNames();
  const auto close3 = std::find(names.begin(), names.end(), "close COM3");
  const auto open5 = std::find(names.begin(), names.end(), "open COM5");
  ASSERT_NE(close3, names.end());
  EXPECT_LT(close3, open5);
}

// A port taken after the constructor's scan makes SetActive fail silently and keeps PortNumber 3.
// This contrasts with LoadSettings, which reports kNoFreePort when it has no free port to move to.
TEST_F(ChannelTest, PortTakenSinceTheScanStaysClosedWithoutAMessage) {
  Make();
  fake.serial.SetPort(3, PortState::Taken);
  link->SetActive(true);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(link->PortNumber, 3);
  EXPECT_TRUE(ui.errors.empty());
}

// ScanPorts on an open link first closes the port. It then fills PortsFound, indexed by port
// number, and PortCount, but leaves PortNumber alone. FirstFreePort then returns the lowest found,
// 3.
TEST_F(ChannelTest, ScanWhileOpenClosesThePortAndFindsIt) {
  Make();
  link->OpenPort(5);
  fake.serial.events.clear();
  EXPECT_TRUE(link->ScanPorts());
  EXPECT_EQ(fake.serial.EventNames().front(), "close COM5");
  EXPECT_FALSE(link->IsOpen());
  EXPECT_TRUE(link->PortsFound[5]);
  EXPECT_TRUE(link->PortsFound[3]);
  EXPECT_FALSE(link->PortsFound[4]);
  EXPECT_EQ(link->PortCount, 2);
  EXPECT_EQ(link->PortNumber, 5) << "a scan does not choose a port";
  EXPECT_EQ(link->FirstFreePort(), 3);
}

// The scan only probes, and a taken port counts as missing, so PortCount drops to 1. COM32 is
// probed exactly once.
TEST_F(ChannelTest, ScanProbesWithoutAccessAndSeesTakenPortsAsMissing) {
  Make();
  fake.serial.SetPort(3, PortState::Taken);
  fake.serial.events.clear();
  EXPECT_TRUE(link->ScanPorts());
  EXPECT_EQ(link->PortCount, 1);
  EXPECT_FALSE(link->PortsFound[3]);
  EXPECT_TRUE(Opens().empty()) << "probes only";
  const auto names = fake.serial.EventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "probe COM32"), 1);
}

// While the port is closed, SetBaudRate only stores the rate. On opening, the filter makes the
// fake driver put 19231 in effect for 19200, and the link adopts that read-back value. While open,
// 9600 passes the filter unchanged and reaches the port.
TEST_F(ChannelTest, BaudRateKeepsWhatTheDriverPutInEffect) {
  Make();
  link->SetBaudRate(19200);
  EXPECT_EQ(link->BaudRate, 19200u) << "closed: only remembered";
  fake.serial.rateFilter = [](uint32_t asked) { return asked == 19200 ? 19231u : asked; };
  link->SetActive(true);
  EXPECT_EQ(link->BaudRate, 19231u);
  link->SetBaudRate(9600);
  EXPECT_EQ(link->BaudRate, 9600u);
  EXPECT_EQ(fake.serial.LineOf(3).BaudRate, 9600u);
}

// Each setter rewrites only its own field of the line, so the rate stays at 115200 while parity,
// byte size and stop bits change.
TEST_F(ChannelTest, CharacterFormatChangesOnlyItsOwnMember) {
  Make();
  link->SetActive(true);
  link->SetParity(platform::kMarkParity);
  link->SetByteSize(7);
  link->SetStopBits(platform::kOneStopBit);
  const platform::LineSettings line = fake.serial.LineOf(3);
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.Parity, platform::kMarkParity);
  EXPECT_EQ(line.ByteSize, 7);
  EXPECT_EQ(line.StopBits, platform::kOneStopBit);
  EXPECT_EQ(link->Parity, platform::kMarkParity);
}

// Successive loads from one file: with no key the constructor's port 3 is opened, and a
// non-numeric value keeps the current port. Port=5 moves the link to 5. A Port key under RS232Base
// is ignored because the link reads only its own SectionName.
TEST_F(ChannelTest, LoadSettingsOpensTheStoredPortOrFallsBack) {
  fwtest::TempFolder folder;
  Make();
  fw::IniStore store(folder / "fwservice.ini");

  link->LoadSettings(store);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 3) << "no key: the port the constructor chose";

  store.WriteString("RS232", "Port", "five");
  link->LoadSettings(store);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 3) << "not a number: the current port";

  store.WriteInteger("RS232", "Port", 5);
  link->LoadSettings(store);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 5);
  EXPECT_EQ(link->PortNumber, 5);

  store.WriteInteger("RS232Base", "Port", 3);
  link->LoadSettings(store);
  EXPECT_EQ(link->PortNumber, 5) << "only the link's own section counts";
  EXPECT_TRUE(ui.errors.empty());
}

// Only the Port key is written under RS232, even though the rate was changed to 9600. A fresh
// Protocol loading the file therefore gets port 5 and the default 115200.
TEST_F(ChannelTest, SaveSettingsWritesOnlyThePortNumber) {
  fwtest::TempFolder folder;
  Make();
  link->OpenPort(5);
  link->SetBaudRate(9600);
  fw::IniStore store(folder / "fwservice.ini");
  link->SaveSettings(store);
  EXPECT_EQ(store.ReadSection("RS232"), std::vector<std::string>{"Port"});
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 5);

  link->SetActive(false);  // as at shut-down: the next run finds the port free
  // The second Protocol is built on the same fake, so its constructor scan sees COM3 and COM5 as
  // the first one did.
  fw::Protocol next(nullptr, nullptr, fake.Link());
  next.LoadSettings(store);
  EXPECT_EQ(next.PortNumber, 5);
  EXPECT_EQ(next.BaudRate, 115200u) << "the line rate is not kept across runs";
}

// ---- ChoosePort / ChooseBaudRate

TEST_F(ChannelTest, ChoosePortConfirmedOpensTheChosenPort) {
  // The dialog lists found ports in ascending order and opens with the current port (COM3, index
  // 0) selected. Ok with index 1 picks COM5 and opens it. No password window appears because the
  // fixture unlocked the gate.
  Make();
  link->SetActive(true);
  ui.portDialogAnswers.push_back({fw::ModalResult::Ok, 1});
  fw::PortChooser(*link).ChoosePort();
  ASSERT_EQ(ui.portDialogs.size(), 1u);
  const auto& shown = ui.portDialogs[0];
  ASSERT_EQ(shown.entries.size(), 2u);
  EXPECT_EQ(shown.entries[0].first, "COM3");
  EXPECT_EQ(shown.entries[1].first, "COM5");
  EXPECT_EQ(shown.selectedIndex, 0) << "opens on the current port";
  EXPECT_EQ(link->PortNumber, 5);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 5);
  EXPECT_TRUE(ui.passwordPrompts.empty()) << "unlocked at start-up: no password window";
}

// A port this user may not open is not left out in silence: it is listed
// with the reason, in its place, and the selection still lands on the
// current port.
TEST_F(ChannelTest, ChoosePortListsAPortThisUserMayNotOpenMarked) {
  // COM4 is denied to this user and COM9 is held by another program. The list becomes COM3, COM4
  // and COM5, so the current port 5 sits at index 2. The denied entry carries its device path and
  // reason, while the taken one is absent.
  fake.serial.SetPort(4, PortState::Denied, "/dev/ttyACM0");
  fake.serial.SetPort(9, PortState::Taken, "/dev/ttyUSB2");
  Make();
  // Assigning the member sets the current port without opening it; the cancelled dialog then opens
  // COM5.
  link->PortNumber = 5;
  ui.portDialogAnswers.push_back({fw::ModalResult::Cancel});
  fw::PortChooser(*link).ChoosePort();
  ASSERT_EQ(ui.portDialogs.size(), 1u);
  const auto& shown = ui.portDialogs[0];
  ASSERT_EQ(shown.entries.size(), 3u) << "a port held by another program stays out, as before";
  EXPECT_EQ(shown.entries[1].first, "COM4");
  EXPECT_EQ(shown.entries[1].second, "/dev/ttyACM0 — нет доступа (нужна группа dialout)");
  EXPECT_EQ(shown.entries[2].first, "COM5");
  EXPECT_EQ(shown.selectedIndex, 2);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 5);
}

// On Cancel the index in the answer is ignored, and the previous port 3 is kept and reopened.
TEST_F(ChannelTest, ChoosePortCancelledReopensThePreviousPort) {
  Make();
  ui.portDialogAnswers.push_back({fw::ModalResult::Cancel, 1});
  fw::PortChooser(*link).ChoosePort();
  EXPECT_EQ(link->PortNumber, 3);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 3);
}

// COM3 vanished after construction, so the dialog lists only COM5 and has no selection (-1).
// Cancel then falls back to the lowest port found, 5.
TEST_F(ChannelTest, ChoosePortCancelledAfterThePortWentUsesTheLowestFound) {
  Make();
  fake.serial.SetPort(3, PortState::Absent);
  ui.portDialogAnswers.push_back({fw::ModalResult::Cancel});
  fw::PortChooser(*link).ChoosePort();
  ASSERT_EQ(ui.portDialogs.size(), 1u);
  EXPECT_EQ(ui.portDialogs[0].entries.size(), 1u);
  EXPECT_EQ(ui.portDialogs[0].selectedIndex, -1) << "the current port is not among those found";
  EXPECT_EQ(link->PortNumber, 5);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 5);
}

// Ok with no selection (-1) keeps port 3 and reopens it.
TEST_F(ChannelTest, ChoosePortConfirmedWithNothingSelectedKeepsThePort) {
  Make();
  ui.portDialogAnswers.push_back({fw::ModalResult::Ok, -1});
  fw::PortChooser(*link).ChoosePort();
  EXPECT_EQ(link->PortNumber, 3);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 3);
}

// With every port gone, ChoosePort reports kNoFreePort, shows no dialog, and leaves the port
// closed.
TEST_F(ChannelTest, ChoosePortWithNoPortLeftComplainsAndLeavesThePortClosed) {
  Make();
  link->SetActive(true);
  fake.serial.SetPort(3, PortState::Absent);
  fake.serial.SetPort(5, PortState::Absent);
  fw::PortChooser(*link).ChoosePort();
  EXPECT_EQ(ui.errors, std::vector<std::string>{kNoFreePort});
  EXPECT_TRUE(ui.portDialogs.empty());
  EXPECT_FALSE(link->IsOpen());
}

// On a locked gate, both Cancel and a wrong password give kWrongPassword and show neither dialog.
// Each command asks afresh, hence two prompts. The gate stays locked and COM3 stays open as
// before.
TEST_F(ChannelTest, LockedGateRefusesWrongPasswordsAndCancelAndAsksAgain) {
  Make();
  link->SetActive(true);
  fw::PasswordUnlocked = false;
  ui.passwordAnswers.push_back({fw::ModalResult::Cancel, ""});
  ui.passwordAnswers.push_back({fw::ModalResult::Ok, "qzx"});
  fw::PortChooser(*link).ChoosePort();
  fw::PortChooser(*link).ChooseBaudRate();
  EXPECT_EQ(ui.errors, (std::vector<std::string>{kWrongPassword, kWrongPassword}));
  EXPECT_EQ(ui.passwordPrompts.size(), 2u);
  EXPECT_TRUE(ui.portDialogs.empty());
  EXPECT_TRUE(ui.baudDialogValues.empty());
  EXPECT_FALSE(fw::PasswordUnlocked);
  EXPECT_EQ(fake.serial.OpenPortNumber(), 3) << "a refused command changes nothing";
}

// An accepted password sets the global flag, so the later ChooseBaudRate shows its dialog without
// asking again.
TEST_F(ChannelTest, CorrectPasswordUnlocksForTheRestOfTheRun) {
  Make();
  fw::PasswordUnlocked = false;
  ui.passwordAnswers.push_back({fw::ModalResult::Ok, "QZX"});
  ui.portDialogAnswers.push_back({fw::ModalResult::Ok, 1});
  fw::PortChooser(*link).ChoosePort();
  EXPECT_TRUE(fw::PasswordUnlocked);
  EXPECT_EQ(link->PortNumber, 5);
  fw::PortChooser(*link).ChooseBaudRate();
  EXPECT_EQ(ui.passwordPrompts.size(), 1u) << "no second question";
  EXPECT_EQ(ui.baudDialogValues.size(), 1u);
  EXPECT_TRUE(ui.errors.empty());
}

// One baud dialog run: whether the port is open, the dialog result, the typed rate, and the rate
// the link should end with.
struct BaudCase {
  const char* name;
  bool open;
  fw::ModalResult result;
  int typed;
  uint32_t expected;
  bool refused;  // the driver substitutes every rate other than 115200
};
// Lets gtest print a failing case by its name.
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.name; }

class ChooseBaudRateTest : public ChannelTest, public ::testing::WithParamInterface<BaudCase> {};

// With the port closed, the typed rate is only stored, bounded to 110 and 921600 (50 becomes 110,
// 1000000 becomes 921600). With the port open, an exact rate is kept, while a substituted one
// raises kCannotSetRate and the link returns to 115200. Cancel changes nothing, and the port is
// never closed or reopened.
TEST_P(ChooseBaudRateTest, SetsWhatTheDriverTakes) {
  const BaudCase& c = GetParam();
  Make();
  // For example, 19200 is put in effect as 19201, which the chooser sees as a refusal; only 115200
  // and 921600 come back unchanged.
  fake.serial.rateFilter = [](uint32_t asked) { return asked == 115200 || asked == 921600 ? asked : asked + 1; };
  if (c.open) link->SetActive(true);
  ui.baudDialogAnswers.push_back({c.result, c.typed});
  fw::PortChooser(*link).ChooseBaudRate();
  EXPECT_EQ(ui.baudDialogValues, std::vector<int>{115200}) << "the dialog opens on the current rate";
  EXPECT_EQ(link->BaudRate, c.expected);
  EXPECT_EQ(ui.errors, c.refused ? std::vector<std::string>{kCannotSetRate} : std::vector<std::string>{});
  EXPECT_EQ(link->IsOpen(), c.open) << "neither closed nor reopened";
  if (c.open) {
    // With the port open, the rate must also have reached the fake driver's line, not just the
    // link's member.
    EXPECT_EQ(fake.serial.LineOf(3).BaudRate, c.expected);
  }
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseBaudRateTest,
    ::testing::Values(BaudCase{"ClosedTakesAnything", false, fw::ModalResult::Ok, 19200, 19200, false},
                      BaudCase{"ClosedTooHighIsBounded", false, fw::ModalResult::Ok, 1000000, 921600, false},
                      BaudCase{"ClosedTooLowIsBounded", false, fw::ModalResult::Ok, 50, 110, false},
                      BaudCase{"OpenTakenExactly", true, fw::ModalResult::Ok, 921600, 921600, false},
                      BaudCase{"OpenSubstitutedIsUndone", true, fw::ModalResult::Ok, 19200, 115200, true},
                      BaudCase{"Cancelled", true, fw::ModalResult::Cancel, 19200, 115200, false}),
    [](const ::testing::TestParamInfo<BaudCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linktest
