// MainWindow driven through its own buttons: start-up and shut-down against a
// settings file in a temporary folder, and the steps against the simulated
// boot loader on a pseudo-terminal that the file's [Ports] section maps to
// COM1 (and COM2). Message boxes and file dialogs are scripted (ScriptedUi) or,
// where the real progress window or port dialog is under test, the real Qt
// windows with the boxes recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/support/ScriptedUi.h"
#include "tests/gui/GuiTestSupport.h"
#include "util/AccessGate.h"
#include "util/IniStore.h"
#include "gui/QtPortNumberDialog.h"
#include "gui/QtProgressWindow.h"
#include "gui/QtUserInterface.h"

namespace {

constexpr char kDownloadDone[] =
    "Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.";

sim::Options DeviceOptions() {
  sim::Options options;
  // Every test's device starts from these options; the backup test checks that the saved file's
  // version equals this version, so both places must change together.
  options.echo = true;  // the window sets port type 2: RS485 with the request echoed
  options.typeByte = 0x01;
  options.version = 0x4100;
  return options;
}

// The real Qt windows, with message boxes recorded instead of shown (a modal
// box would wait for a click nobody makes).
class RecordingQtUi : public fw::QtUserInterface {
 public:
  // The interface is registered for exactly this object's lifetime, so the global pointer never
  // outlives it.
  RecordingQtUi() { fw::SetUserInterface(this); }
  ~RecordingQtUi() override { fw::SetUserInterface(nullptr); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  void ReportUnhandled(const std::string& text) override { errors.push_back("unhandled:" + text); }
  // Every open-file request is answered with false and the path is left untouched, so a step that
  // asks for a file goes no further.
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::vector<std::string> errors;
  std::vector<std::string> infos;
};

// A folder with the settings file, the simulator(s) mapped to COM1 (COM2),
// and the window on that settings file.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder must exist before any path inside it is built. The current directory is
    // saved because Show moves into the folder, and TearDown restores it.
    ASSERT_FALSE(dir_.Path().empty());
    savedCwd_ = QDir::currentPath();
    iniPath_ = dir_ / "fwservice.ini";
  }
  void TearDown() override {
    // The window is destroyed first, while the folder and simulators still exist, so its shut-down
    // runs against them.
    form_.reset();
    QDir::setCurrent(savedCwd_);
    // PasswordUnlocked is a process-wide flag that start-up sets. Clearing it here lets the next
    // test start locked.
    fw::PasswordUnlocked = false;
  }

  void StartDevice(sim::Options options = DeviceOptions()) {
    device_ = std::make_unique<sim::Simulator>(options);
    device_->Start();
  }
  void WriteIni(const std::string& extra = std::string()) {
    // Builds CRLF-terminated sections. [Ports] maps COM1 to the first simulator's path, and COM2
    // to the second simulator's path only when one exists. [RS232] stores port 1, and extra
    // sections are appended last.
    std::string text = "[Ports]\r\nCOM1=" + device_->PortPath() + "\r\n";
    if (second_) text += "COM2=" + second_->PortPath() + "\r\n";
    text += "[RS232]\r\nPort=1\r\n" + extra;
    guitest::WriteFile(iniPath_, text);
  }
  // Creates and shows the window (start-up runs), then works in the folder
  // so that a backup's dated file lands there.
  MainWindow& Show() {
    fw::CoreOptions options;
    options.iniPath = iniPath_;
    form_ = std::make_unique<MainWindow>(options, guitest::UniqueInstanceName());
    // qtUi_ is set only by tests that use the real Qt windows, and only those need the window
    // handed over.
    if (qtUi_) qtUi_->SetMainWindow(form_.get());
    form_->show();
    // The folder becomes current only after start-up has run. A backup's relative file name, such
    // as the one LastBackupName returns, then resolves inside dir_.
    QDir::setCurrent(QString::fromStdString(dir_.Path()));
    return *form_;
  }
  // A fresh store is built on each call, so what is read reflects the file as it is at that
  // moment, for example after close().
  fw::IniStore Store() const { return fw::IniStore(iniPath_); }

  guitest::TempFolder dir_;
  QString savedCwd_;
  std::string iniPath_;
  std::unique_ptr<sim::Simulator> device_;
  std::unique_ptr<sim::Simulator> second_;
  // Non-owning. It points at a RecordingQtUi that is local to the test body.
  RecordingQtUi* qtUi_ = nullptr;
  std::unique_ptr<MainWindow> form_;
};

// ------------------------------------------------------------------ start-up

TEST_F(MainFormTest, StartUpLeavesTheLinkConfiguredAndClosedAndTheGateUnlocked) {
  fwtest::ScriptedUi ui;
  StartDevice();
  WriteIni();
  // Starting locked lets the later PasswordUnlocked check prove that start-up unlocked it.
  fw::PasswordUnlocked = false;
  MainWindow& form = Show();

  EXPECT_EQ(form.windowTitle().toStdString(), "BootLoader for ARM Holtek (ZT) (Версия 04.12.24)");
  fw::Protocol& link = form.Core().Link();
  EXPECT_EQ(link.BaudRate, 19200u);
  EXPECT_FALSE(link.IsOpen()) << "LoadSettings opened the stored port; start-up must close it";
  EXPECT_EQ(link.PortNumber, 1);
  EXPECT_EQ(link.PortType, 2);
  EXPECT_EQ(link.ReplyTimeout, 100);
  EXPECT_TRUE(fw::PasswordUnlocked);
  EXPECT_FALSE(form.Core().AutoSearch());
  EXPECT_TRUE(form.autoSearchBox->isHidden());
  EXPECT_FALSE(form.autoSearchBox->isChecked());
  EXPECT_TRUE(form.portButton->isEnabled());
  EXPECT_EQ(form.portButton->text().toStdString(), "Выбрать СОМ-порт");
  // gtest evaluates a streamed message only when the expectation fails. front() is therefore never
  // called on an empty list, here or in the tests below.
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
}

TEST_F(MainFormTest, StoredAutoAndPlacementAreIgnoredAndTheWindowOpensCentred) {
  fwtest::ScriptedUi ui;
  StartDevice();
  // The stored values are a checked auto-search box, a placement partly off-screen at x = -50, and
  // a 5 × 5 size. None of them may take effect.
  WriteIni("[Common]\r\nAuto=1\r\n[MainWindow]\r\nState=0\r\nLeft=-50\r\nTop=20\r\nWidth=5\r\nHeight=5\r\n");
  MainWindow& form = Show();

  EXPECT_FALSE(form.autoSearchBox->isChecked());
  EXPECT_TRUE(form.portButton->isEnabled());
  EXPECT_EQ(form.size(), QSize(810, 249)) << "the border is fixed: stored sizes never apply";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QPoint centre = form.frameGeometry().center();
  // A tolerance of 2 pixels absorbs rounding when an odd width or height is halved to find the
  // centre.
  EXPECT_NEAR(centre.x(), screen.center().x(), 2);
  EXPECT_NEAR(centre.y(), screen.center().y(), 2);
}

TEST_F(MainFormTest, ShutDownWritesPortAutoAndPlacement) {
  fwtest::ScriptedUi ui;
  StartDevice();
  // Auto=1 on disk, while start-up leaves the box unchecked. The "0" read back proves that
  // shut-down writes the box's state rather than copying the stored value.
  WriteIni("[Common]\r\nAuto=1\r\n");
  MainWindow& form = Show();
  // The frame is taken before close() because the placement written at shut-down is compared with
  // it.
  const QRect frame = form.frameGeometry();
  ASSERT_TRUE(form.close());

  const fw::IniStore store = Store();
  EXPECT_EQ(store.ReadInteger("RS232", "Port", -1), 1);
  EXPECT_EQ(store.ReadString("Common", "Auto", "missing"), "0");
  EXPECT_EQ(store.ReadInteger("MainWindow", "State", -1), 0);
  EXPECT_EQ(store.ReadInteger("MainWindow", "Left", -1), frame.x());
  EXPECT_EQ(store.ReadInteger("MainWindow", "Top", -1), frame.y());
  EXPECT_EQ(store.ReadInteger("MainWindow", "Width", -1), frame.width());
  EXPECT_EQ(store.ReadInteger("MainWindow", "Height", -1), frame.height());
  EXPECT_EQ(store.ReadString("Ports", "COM1", ""), device_->PortPath()) << "other keys survive";
}

// The device's own USB port goes away at the power switch and returns under
// another name; [Ports] names it by a link that follows it, as udev's by-id
// link does. The window's step finds it again and the operator sees nothing
// but the usual wait.
TEST_F(MainFormTest, BackupFindsTheDeviceReturningUnderAnotherName) {
  fwtest::ScriptedUi ui;
  sim::Options options = DeviceOptions();
  // The device drops off its port for 700 ms and comes back at a new path. linkPath lies inside
  // the temporary folder.
  options.replugPauseMs = 700;
  options.linkPath = dir_ / "usb-Holtek_USB_Serial-if00";
  StartDevice(options);
  const std::string before = device_->PortPath();
  // The settings name only the link, never the port path itself, so the step can find the device
  // only by following the link.
  guitest::WriteFile(iniPath_, "[Ports]\r\nCOM1=" + options.linkPath + "\r\n[RS232]\r\nPort=1\r\n");
  MainWindow& form = Show();

  QTest::mouseClick(form.backupButton, Qt::LeftButton);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  ASSERT_EQ(ui.infos.size(), 1u);
  EXPECT_EQ(ui.infos[0].rfind("Настройки сохранены в файл ", 0), 0u) << ui.infos[0];
  // A changed path shows that the replug really happened during the backup.
  EXPECT_NE(device_->PortPath(), before);
  EXPECT_FALSE(form.Core().Link().IsOpen());
}

TEST_F(MainFormTest, FirstRunCreatesTheSettingsFile) {
  fwtest::ScriptedUi ui;
  MainWindow& form = Show();  // no settings file, no [Ports]: whatever ports the machine has
  // Start-up with no settings file writes exactly a space and CRLF. The shut-down writes below
  // then fill the file.
  EXPECT_EQ(guitest::ReadFile(iniPath_), " \r\n");
  ASSERT_TRUE(form.close());
  const fw::IniStore store = Store();
  for (const char* key : {"State", "Left", "Top", "Width", "Height"}) {
    EXPECT_NE(store.ReadString("MainWindow", key, ""), "") << key;
  }
  EXPECT_EQ(store.ReadString("Common", "Auto", ""), "0");
  EXPECT_NE(store.ReadString("RS232", "Port", ""), "");
}

// A new store shows the order of the shut-down's writes: the link's port,
// then "Common", then the window's placement, its keys in their order.
TEST_F(MainFormTest, ShutDownWritesTheLinkThenCommonThenThePlacement) {
  fwtest::ScriptedUi ui;
  MainWindow& form = Show();
  ASSERT_TRUE(form.close());
  const std::string text = guitest::ReadFile(iniPath_);
  std::vector<std::size_t> positions;
  for (const char* line : {"[RS232]", "Port=", "[Common]", "Auto=", "[MainWindow]", "State=", "Left=", "Top=",
                           "Width=", "Height="}) {
    // find gives the first occurrence. A missing line gives npos, the largest value, which sorting
    // alone would not catch for the last lines, hence the separate check.
    positions.push_back(text.find(line));
    EXPECT_NE(positions.back(), std::string::npos) << line;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
}

// --------------------------------------------------------------------- steps

TEST_F(MainFormTest, DownloadThroughTheWindowWritesEveryPageAndClosesThePort) {
  fwtest::ScriptedUi ui;
  sim::Options options = DeviceOptions();
  options.powerCyclePolls = 2;  // the operator's power cycle: a few polls go unanswered
  StartDevice(options);
  WriteIni();
  MainWindow& form = Show();

  // Three whole pages; the trailer lies past them and is not sent.
  std::string rom(3 * 1024, '\0');
  // Each byte is (i*7 + i/1024) & 0xFF. Because 7*1024 is a multiple of 256, i*7 alone would
  // repeat every page. Adding the page number makes pages differ: i=0 gives 0, i=1024 gives 1,
  // i=2048 gives 2. A page written at the wrong address therefore fails the comparison.
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  const uint32_t base = 0x08004000;
  // Seven trailer bytes: three fixed bytes, then the four bytes of base, lowest first.
  rom += std::string{'\x01', '\x00', '\x41', char(base & 0xFF), char((base >> 8) & 0xFF),
                     char((base >> 16) & 0xFF), char(base >> 24)};
  const std::string romPath = dir_ / "new.rom";
  guitest::WriteFile(romPath, rom);
  // The queued answer is what the scripted file dialog returns for the step's one open request.
  ui.openFileAnswers.push_back(romPath);

  QTest::mouseClick(form.downloadButton, Qt::LeftButton);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.infos, std::vector<std::string>{kDownloadDone});
  ASSERT_EQ(ui.openFileRequests.size(), 1u);
  EXPECT_EQ(ui.openFileRequests[0].filter, "Файлы прошивок (*.rom)|*.rom");
  const auto memory = device_->ProgramMemory();
  // Exactly three pages are expected, so the trailer must not have been written as a page.
  ASSERT_EQ(memory.size(), 3u);
  for (uint32_t p = 0; p < 3; ++p) {
    // Page p is expected at base + p*1024. For p = 2 that is 0x08004800.
    ASSERT_EQ(memory.count(base + p * 1024), 1u) << "page " << p;
    // The predicate casts the char to uint8_t because char may be signed, and bytes above 0x7F
    // would otherwise compare unequal.
    EXPECT_TRUE(std::equal(rom.begin() + p * 1024, rom.begin() + (p + 1) * 1024,
                           memory.at(base + p * 1024).begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "page " << p;
  }
  EXPECT_EQ(ui.progress.created, 1);
  EXPECT_FALSE(ui.progress.Alive());
  ASSERT_FALSE(ui.progress.gauges.empty());
  // The last gauge value must be 100, so the bar reached its end before the progress window
  // closed.
  EXPECT_EQ(ui.progress.gauges.back(), 100);
  EXPECT_FALSE(form.Core().Link().IsOpen());
  EXPECT_TRUE(form.downloadButton->isEnabled());
}

TEST_F(MainFormTest, BackupThroughTheWindowSavesTheDeviceSettings) {
  fwtest::ScriptedUi ui;
  StartDevice();
  const std::array<uint8_t, 4096> memory = sim::MakeSettingsMemory(3, {40, 100, 7}, 9);
  device_->SetSettingsMemory(memory);
  WriteIni();
  MainWindow& form = Show();

  QTest::mouseClick(form.backupButton, Qt::LeftButton);

  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  ASSERT_EQ(ui.infos.size(), 1u);
  EXPECT_EQ(ui.infos[0].rfind("Настройки сохранены в файл ", 0), 0u) << ui.infos[0];
  // The backup's name is relative and is resolved against dir_, the working folder since Show.
  const std::string saved = guitest::ReadFile(dir_ / form.Core().LastBackupName());
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(std::vector<uint8_t>(saved.begin(), saved.end()), content));
  EXPECT_EQ(content.version, 0x4100);
  // The saved image is the device memory without its first 32 bytes: 4096 − 32 = 4064 bytes.
  EXPECT_EQ(content.image, std::vector<uint8_t>(memory.begin() + 32, memory.end()));
  EXPECT_FALSE(form.Core().Link().IsOpen());
}

TEST_F(MainFormTest, WhileAStepRunsNoOtherCommandStarts) {
  fwtest::ScriptedUi ui;
  sim::Options options = DeviceOptions();
  // Three unanswered polls keep the step waiting long enough to pump messages several times.
  options.powerCyclePolls = 3;
  StartDevice(options);
  WriteIni();
  MainWindow& form = Show();

  bool sawEnabled = false;
  int reentries = 0;
  // The hook runs whenever the step lets messages run. Every button and handler is tried from
  // inside it.
  ui.onProcessMessages = [&] {
    // The direct handler calls below may pump messages themselves and re-enter this hook. The
    // counter stops that recursion after one level.
    if (reentries > 0) return;  // the nested attempts below let messages run too
    ++reentries;
    for (QPushButton* b : {form.portButton, form.backupButton, form.downloadButton, form.restoreButton}) {
      sawEnabled = sawEnabled || b->isEnabled();
      b->click();  // disabled: nothing happens
    }
    // And the handlers themselves, as a click that slipped through would call them.
    form.ChoosePort();
    form.Download();
    form.Restore();
    form.Backup();
    --reentries;
  };
  QTest::mouseClick(form.backupButton, Qt::LeftButton);
  ui.onProcessMessages = nullptr;

  // At least one call proves the hook ran, so the checks that follow are not passing on nothing.
  EXPECT_GT(ui.processMessagesCalls, 0);
  EXPECT_FALSE(sawEnabled) << "command buttons stay disabled while a step runs";
  EXPECT_EQ(ui.progress.created, 1) << "no second step started";
  EXPECT_TRUE(ui.openFileRequests.empty());
  EXPECT_TRUE(ui.portDialogs.empty());
  EXPECT_EQ(ui.infos.size(), 1u);
  // Once the step has ended, every command button is enabled again.
  for (QPushButton* b : {form.portButton, form.backupButton, form.downloadButton, form.restoreButton}) {
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
}

TEST_F(MainFormTest, ClosingWhileAStepRunsClosesWhenTheStepHasCleanedUp) {
  fwtest::ScriptedUi ui;
  sim::Options options = DeviceOptions();
  // The device answers only after PowerOn(), so the step waits until the hook powers it.
  options.waitForPowerOn = true;
  StartDevice(options);
  WriteIni();
  MainWindow& form = Show();

  bool stillShownAfterClose = false;
  bool pending = false;
  int calls = 0;
  ui.onProcessMessages = [&] {
    ++calls;
    // The close comes during the step. The window must stay shown, report the close as pending,
    // and write nothing yet.
    if (calls == 1) {
      form.close();
      stillShownAfterClose = form.isVisible();
      pending = form.ClosePending();
      // Nothing is written while the step still runs.
      EXPECT_EQ(Store().ReadString("MainWindow", "Left", "none"), "none");
    }
    // Powering on only at the third pump leaves at least one pump between the close request and
    // the step's end.
    if (calls == 3) device_->PowerOn();
  };
  QTest::mouseClick(form.backupButton, Qt::LeftButton);
  ui.onProcessMessages = nullptr;

  EXPECT_TRUE(stillShownAfterClose);
  EXPECT_TRUE(pending);
  EXPECT_EQ(ui.infos.size(), 1u) << "the step ran to its end";
  EXPECT_FALSE(form.isVisible()) << "the deferred close happened";
  EXPECT_FALSE(form.Core().Link().IsOpen());
  // The placement now on disk shows that the deferred close ran shut-down after the step.
  EXPECT_NE(Store().ReadString("MainWindow", "Left", "none"), "none");
  EXPECT_EQ(Store().ReadInteger("RS232", "Port", -1), 1);
}

// ------------------------------------------ real progress window and dialogs

TEST_F(MainFormTest, EscOnTheProgressWindowCancelsTheWaitForTheDevice) {
  RecordingQtUi ui;
  qtUi_ = &ui;
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;  // never powered: only the cancel ends the wait
  StartDevice(options);
  WriteIni();
  MainWindow& form = Show();

  bool checked = false;
  // The timer fires from the event loop the step runs while it waits inside mouseClick. An ASSERT
  // in the lambda ends only the lambda; checked then stays false and the test fails below.
  QTimer::singleShot(300, [&] {
    const QList<QtProgressWindow*> windows = form.findChildren<QtProgressWindow*>();
    ASSERT_EQ(windows.size(), 1);
    QtProgressWindow* progress = windows.front();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowTitle().toStdString(), "Progress...");
    EXPECT_EQ(progress->statusLabel->text().toStdString(), "Переподключите питание МК");
    EXPECT_TRUE(progress->gauge->isHidden());
    EXPECT_TRUE(progress->cancelButton->isVisible());
    EXPECT_NEAR(progress->frameGeometry().center().x(), form.frameGeometry().center().x(), 2);
    EXPECT_NEAR(progress->frameGeometry().center().y(), form.frameGeometry().center().y(), 2);
    QTest::keyClick(progress, Qt::Key_Escape);
    checked = true;
  });
  // Should Esc not work, the button ends the wait instead, so that the test
  // fails rather than hangs.
  bool escIgnored = false;
  // The fallback is bound to form, so it cannot run after the window is gone. Any progress window
  // still alive after 3 s means Esc was ignored.
  QTimer::singleShot(3000, &form, [&] {
    for (QtProgressWindow* progress : form.findChildren<QtProgressWindow*>()) {
      escIgnored = true;
      progress->Cancel();
    }
  });
  QTest::mouseClick(form.backupButton, Qt::LeftButton);

  EXPECT_TRUE(checked);
  EXPECT_FALSE(escIgnored);
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_TRUE(ui.infos.empty()) << "a cancelled step reports nothing";
  EXPECT_TRUE(form.findChildren<QtProgressWindow*>().isEmpty()) << "the progress window is released";
  EXPECT_FALSE(form.Core().Link().IsOpen());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, ClosingWhileWaitingForTheDeviceCancelsTheWaitThenCloses) {
  RecordingQtUi ui;
  qtUi_ = &ui;
  sim::Options options = DeviceOptions();
  options.waitForPowerOn = true;
  StartDevice(options);
  WriteIni();
  MainWindow& form = Show();

  bool stillShown = false;
  // The close comes while the progress window waits for power. It must cancel the wait, and the
  // window hides only after the step returns.
  QTimer::singleShot(300, [&] {
    form.close();
    stillShown = form.isVisible();
  });
  bool closeIgnored = false;
  QTimer::singleShot(3000, &form, [&] {
    for (QtProgressWindow* progress : form.findChildren<QtProgressWindow*>()) {
      closeIgnored = true;
      progress->Cancel();
    }
  });
  QTest::mouseClick(form.backupButton, Qt::LeftButton);

  EXPECT_FALSE(closeIgnored) << "the close did not end the wait";
  EXPECT_TRUE(stillShown);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_TRUE(ui.infos.empty());
  EXPECT_FALSE(form.Core().Link().IsOpen());
  // Even a close that cancels a step writes the usual shut-down keys.
  EXPECT_EQ(Store().ReadString("Common", "Auto", ""), "0");
  EXPECT_EQ(Store().ReadInteger("RS232", "Port", -1), 1);
}

struct PortChoice {
  const char* name;
  // Passing −1 to QComboBox::setCurrentIndex leaves no entry selected.
  int select;  // entry to select in the real dialog; -1: none
  bool ok;     // OK or Cancel
  int expectedPort;
};
// gtest prints a parameter with this function, so failures name the case instead of dumping bytes.
void PrintTo(const PortChoice& c, std::ostream* os) { *os << c.name; }

class MainFormPortChoice : public MainFormTest, public ::testing::WithParamInterface<PortChoice> {};

TEST_P(MainFormPortChoice, ChosenPortIsKeptClosedAndWrittenAtShutDown) {
  const PortChoice choice = GetParam();
  RecordingQtUi ui;
  qtUi_ = &ui;
  StartDevice();
  second_ = std::make_unique<sim::Simulator>(DeviceOptions());
  second_->Start();
  WriteIni();
  fw::PasswordUnlocked = false;
  MainWindow& form = Show();

  std::vector<std::string> entries;
  int preselected = -2;
  QString secondDisplay;
  // The callback runs once the port dialog is shown modally, reads it, picks an entry and presses
  // a button. ran records that the callback ran.
  auto watch = guitest::WhenModal<QtPortNumberDialog>([&](QtPortNumberDialog* dialog) {
    for (int i = 0; i < dialog->portList->count(); ++i) entries.push_back(dialog->portList->itemText(i).toStdString());
    preselected = dialog->portList->currentIndex();
    // The second entry's display text must contain the second simulator's real path, not only
    // "COM2".
    secondDisplay = dialog->EntryDisplayText(1);
    dialog->portList->setCurrentIndex(choice.select);
    (choice.ok ? dialog->okButton : dialog->cancelButton)->click();
  });
  QTest::mouseClick(form.portButton, Qt::LeftButton);

  // The dialog opening at all, with PasswordUnlocked cleared before Show, shows that start-up's
  // unlocking spares the operator a password prompt.
  ASSERT_TRUE(watch->ran) << "the port dialog opened without a password prompt";
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], "COM1");
  EXPECT_EQ(entries[1], "COM2");
  EXPECT_EQ(preselected, 0) << "the current port is selected";
  EXPECT_NE(secondDisplay.indexOf(QString::fromStdString(second_->PortPath())), -1)
      << secondDisplay.toStdString();
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(form.Core().Link().PortNumber, choice.expectedPort);
  EXPECT_FALSE(form.Core().Link().IsOpen());

  ASSERT_TRUE(form.close());
  EXPECT_EQ(Store().ReadInteger("RS232", "Port", -1), choice.expectedPort);
}

// Three cases: OK on COM2 switches to port 2, while OK with nothing selected and Cancel both keep
// port 1. Each case's name becomes its test name, so names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Choices, MainFormPortChoice,
                         ::testing::Values(PortChoice{"OkOnCom2", 1, true, 2},
                                           PortChoice{"OkWithNothingSelectedKeepsCom1", -1, true, 1},
                                           PortChoice{"CancelKeepsCom1", 1, false, 1}),
                         [](const ::testing::TestParamInfo<PortChoice>& info) { return info.param.name; });

}  // namespace
