// The window's journal: each step clicked in the window appends one record
// to the user's journal (or to the file the settings name), with the files'
// SHA-256; a journal that cannot be written is said once in the step's
// closing message and changes nothing else; Ctrl+J and the «Журнал» button
// open the journal window on the same file, records of the command-line tool
// included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "core/JobJournal.h"
#include "core/JournalFile.h"
#include "gui/JournalTableModel.h"
#include "gui/QtJournalDialog.h"
#include "platform/FileSystem.h"
#include "sim/Simulator.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ScriptedUi.h"
#include "util/AccessGate.h"

namespace {

// Echo on, type 0x01 and version 0x4100: the same type and version that Firmware() writes into its
// trailer.
sim::Options DeviceOptions() {
  sim::Options options;
  options.echo = true;
  options.typeByte = 0x01;
  options.version = 0x4100;
  return options;
}

// Three whole pages for type 0x01, version 0x4100, and the trailer.
std::string Firmware() {
  // 3072 bytes; the i/1024 term shifts each page, e.g. byte 0 is 0 while byte 1024 is
  // (7168+1)&0xFF = 1.
  std::string rom(3 * 1024, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  // The base address is appended little-endian after the type byte 0x01 and the version bytes
  // 0x00,0x41, as 0x00,0x40,0x00,0x08; this makes the file 3079 bytes.
  const uint32_t base = 0x08004000;
  rom += std::string{'\x01', '\x00', '\x41', char(base & 0xFF), char((base >> 8) & 0xFF), char((base >> 16) & 0xFF),
                     char(base >> 24)};
  return rom;
}

class WindowJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    // Saved because Show changes the working directory; TearDown restores it.
    savedCwd_ = QDir::currentPath();
    iniPath_ = dir_ / "fwservice.ini";
    // The default per-user journal; it and its folder are removed so each test can see whether a
    // step creates them. ::rmdir removes only an empty folder.
    journal_ = fw::DefaultJournalPath();
    ASSERT_FALSE(journal_.empty());
    // Each test starts with no journal and no folder for it.
    platform::RemoveFile(journal_);
    ::rmdir(platform::FolderOf(journal_).c_str());
    device_ = std::make_unique<sim::Simulator>(DeviceOptions());
    device_->Start();
  }
  void TearDown() override {
    // The window is destroyed first, before the working directory and the unlock flag are reset.
    form_.reset();
    QDir::setCurrent(savedCwd_);
    fw::PasswordUnlocked = false;
    platform::RemoveFile(journal_);
  }
  void WriteIni(const std::string& extra = std::string()) {
    // Maps COM1 to the simulator's port and selects port 1 for RS232; any extra sections follow.
    guitest::WriteFile(iniPath_, "[Ports]\r\nCOM1=" + device_->PortPath() + "\r\n[RS232]\r\nPort=1\r\n" + extra);
  }
  MainWindow& Show() {
    fw::CoreOptions options;
    options.iniPath = iniPath_;
    form_ = std::make_unique<MainWindow>(options, guitest::UniqueInstanceName());
    form_->show();
    // The working directory is switched only after the window is built; the tests then find the
    // backup and a relative journal path inside the temporary folder.
    QDir::setCurrent(QString::fromStdString(dir_.Path()));
    return *form_;
  }
  std::vector<fw::JournalEntry> Records(const std::string& path) const { return fw::ReadJournal(path); }

  guitest::TempFolder dir_;
  QString savedCwd_;
  std::string iniPath_;
  std::string journal_;
  std::unique_ptr<sim::Simulator> device_;
  std::unique_ptr<MainWindow> form_;
};

TEST_F(WindowJournalTest, EachStepAppendsItsRecordWithTheFilesHashes) {
  // ScriptedUi collects info and error texts and answers open-file dialogs from openFileAnswers in
  // order.
  fwtest::ScriptedUi ui;
  WriteIni();
  MainWindow& form = Show();

  QTest::mouseClick(form.backupButton, Qt::LeftButton);
  // If the backup failed, the first error text is shown.
  ASSERT_EQ(ui.infos.size(), 1u) << (ui.errors.empty() ? "" : ui.errors.front());
  // LastBackupName is a name in the working directory, so joining it to dir_ gives the full path
  // the journal must hold.
  const std::string backup = dir_ / form.Core().LastBackupName();

  const std::string rom = Firmware();
  const std::string romPath = dir_ / "new.rom";
  guitest::WriteFile(romPath, rom);
  // The answer is queued before the click that opens the file dialog.
  ui.openFileAnswers.push_back(romPath);
  QTest::mouseClick(form.downloadButton, Qt::LeftButton);

  ui.openFileAnswers.push_back(backup);
  QTest::mouseClick(form.restoreButton, Qt::LeftButton);
  ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
  // One info message for each of the three steps.
  ASSERT_EQ(ui.infos.size(), 3u);

  const std::vector<fw::JournalEntry> records = Records(journal_);
  ASSERT_EQ(records.size(), 3u);
  const char* const commands[] = {"backup", "flash", "restore"};
  for (size_t i = 0; i < records.size(); ++i) {
    const fw::JournalEntry& r = records[i];
    EXPECT_FALSE(r.damaged) << r.raw;
    EXPECT_EQ(r.command, commands[i]);
    EXPECT_EQ(r.station, "COM1");
    EXPECT_EQ(r.result, "done") << commands[i];
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.before.has_value()) << commands[i];
    // before holds the type and version read from the device ahead of the step, which match
    // DeviceOptions.
    EXPECT_EQ(r.before->type, 0x01);
    EXPECT_EQ(r.before->version, 0x4100);
    EXPECT_FALSE(r.start.empty());
  }
  const std::string backupBytes = guitest::ReadFile(backup);
  const std::string backupSha = fw::Sha256Hex(std::vector<uint8_t>(backupBytes.begin(), backupBytes.end()));
  EXPECT_EQ(records[0].backupFile, backup) << "the full path, for the journal to open its folder";
  EXPECT_EQ(records[0].backupSha256, backupSha);
  EXPECT_EQ(records[1].firmwareFile, romPath);
  // 3079 bytes: three pages plus the 7-byte trailer.
  EXPECT_EQ(records[1].firmwareSize, rom.size());
  EXPECT_EQ(records[1].firmwareSha256, fw::Sha256Hex(std::vector<uint8_t>(rom.begin(), rom.end())));
  EXPECT_EQ(records[2].backupFile, backup);
  EXPECT_EQ(records[2].backupSha256, backupSha);
}

TEST_F(WindowJournalTest, AFailedStepIsRecordedWithItsText) {
  fwtest::ScriptedUi ui;
  WriteIni();
  MainWindow& form = Show();
  const std::string bad = dir_ / "bad.rom";
  // A 5-byte file is refused, and the refusal is still written as a record with its size and error
  // text.
  guitest::WriteFile(bad, "short");
  ui.openFileAnswers.push_back(bad);
  QTest::mouseClick(form.downloadButton, Qt::LeftButton);
  ASSERT_EQ(ui.errors.size(), 1u);
  const std::vector<fw::JournalEntry> records = Records(journal_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command, "flash");
  EXPECT_EQ(records[0].result, "refused");
  EXPECT_EQ(records[0].error, ui.errors[0]);
  EXPECT_EQ(records[0].firmwareFile, bad);
  EXPECT_EQ(records[0].firmwareSize, 5u);
}

TEST_F(WindowJournalTest, TheSettingsMoveTheJournalAndItsFolderIsMade) {
  fwtest::ScriptedUi ui;
  // A relative path with two folder levels; the step must create records/shop inside the working
  // directory.
  WriteIni("[Journal]\r\nFile=records/shop/journal.jsonl\r\n");
  MainWindow& form = Show();
  QTest::mouseClick(form.backupButton, Qt::LeftButton);
  ASSERT_EQ(ui.infos.size(), 1u);
  // When the journal is written, the step's message does not mention it.
  EXPECT_EQ(ui.infos[0].find("Журнал"), std::string::npos) << ui.infos[0];
  const std::vector<fw::JournalEntry> records = Records(dir_ / "records/shop/journal.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command, "backup");
  EXPECT_EQ(platform::KindOf(journal_), platform::PathKind::kMissing) << "nothing in the user's own journal";
}

TEST_F(WindowJournalTest, AJournalThatCannotBeWrittenIsSaidOnceAndTheStepStillEnds) {
  // Each case plants an obstacle at the journal path before the window starts.
  struct Case {
    const char* name;
    // Puts something unwritable at path; returns what must stay as it is.
    std::string (*plant)(const std::string& path, const std::string& folder);
  };
  const Case cases[] = {
      {"a folder in its place",
       [](const std::string& path, const std::string&) {
         // A folder at the path cannot be opened as a file for appending.
         platform::MakeFolders(path);
         return std::string();
       }},
      {"a planted link",
       [](const std::string& path, const std::string& folder) {
         const std::string target = folder + "/someone-elses.txt";
         guitest::WriteFile(target, "theirs\n");
         platform::MakeFolders(platform::FolderOf(path));
         EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         return target;
       }},
  };
  for (const Case& c : cases) {
    fwtest::ScriptedUi ui;
    // Each case gets a folder of its own, j-0 or j-1, indexed by the pointer difference.
    const std::string path = dir_ / (std::string("j-") + std::to_string(&c - cases) + "/journal.jsonl");
    const std::string untouched = c.plant(path, dir_.Path());
    WriteIni("[Journal]\r\nFile=" + path + "\r\n");
    MainWindow& form = Show();
    QTest::mouseClick(form.backupButton, Qt::LeftButton);
    EXPECT_TRUE(ui.errors.empty()) << c.name << ": " << ui.errors.front();
    ASSERT_EQ(ui.infos.size(), 1u) << c.name;
    EXPECT_EQ(ui.infos[0].rfind("Настройки сохранены в файл ", 0), 0u) << c.name;
    // The failure is appended after a blank line to the backup's own success message.
    const size_t said = ui.infos[0].find("\n\nЖурнал не записан: ");
    EXPECT_NE(said, std::string::npos) << c.name << ": " << ui.infos[0];
    // Searching from said+3 skips the first hit, so any second hit would mean the failure was
    // reported twice.
    EXPECT_EQ(ui.infos[0].find("Журнал не записан", said + 3), std::string::npos) << c.name << ": once";
    // The backup itself is still made.
    EXPECT_FALSE(form.Core().LastBackupName().empty()) << c.name;
    if (!untouched.empty()) {
      EXPECT_EQ(guitest::ReadFile(untouched), "theirs\n") << c.name;
    }
    // The window is dropped before the next case, so the next Show reads that case's settings.
    form_.reset();
  }
}

TEST_F(WindowJournalTest, CtrlJAndTheButtonOpenTheJournalWithTheToolsRecordsToo) {
  fwtest::ScriptedUi ui;
  WriteIni();
  MainWindow& form = Show();
  QTest::mouseClick(form.backupButton, Qt::LeftButton);
  // A record the command-line tool appended to the same file.
  fw::JournalRecord tool;
  tool.start = tool.end = std::chrono::system_clock::now();
  tool.command = "info";
  tool.station = "COM9";
  tool.result = "done";
  // The tool's record is appended to the same default file; 0 means it was written.
  ASSERT_EQ(fw::AppendJournal(journal_, tool), 0);

  // Made active so that the Ctrl+J key click reaches the window's shortcut.
  QApplication::setActiveWindow(&form);
  QTest::keyClick(&form, Qt::Key_J, Qt::ControlModifier);
  QtJournalDialog* dialog = form.findChild<QtJournalDialog*>();
  ASSERT_NE(dialog, nullptr) << "Ctrl+J opened no journal";
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Журнал");
  // Two rows: the window's backup and the tool's info record.
  ASSERT_EQ(dialog->Rows()->rowCount(), 2);
  // Newest first: the tool's record was appended last, so it is row 0.
  EXPECT_EQ(dialog->Rows()->index(0, JournalTableModel::kPort).data().toString().toStdString(), "COM9")
      << "newest first";
  EXPECT_EQ(dialog->Rows()->index(1, JournalTableModel::kStep).data().toString().toStdString(), "backup");

  dialog->close();
  // Lets the events pending from the close run before the button is clicked.
  QApplication::processEvents();
  EXPECT_EQ(form.journalButton->text().toStdString(), "Журнал");
  QTest::mouseClick(form.journalButton, Qt::LeftButton);
  dialog = form.findChild<QtJournalDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->Rows()->rowCount(), 2);
}

}  // namespace
