// The production window against simulated devices, offscreen: F5 serves a
// line of four stations at once, one of which loses its cable in the middle
// of its download and fails alone; closing while stations wait asks first,
// stops them and says which finished.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ProductionWindow.h"
#include "core/FirmwareFile.h"
#include "sim/Simulator.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using State = fw::ProductionTile::State;

std::vector<json> JournalLines(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

class ProductionWindowTest : public ::testing::Test {
 protected:
  sim::Simulator& StartDevice(sim::Options options, uint8_t seed, bool echo = true) {
    options.echo = echo;
    options.powerCyclePolls = 2;
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    devices_.back()->SetSettingsMemory(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, seed));
    devices_.back()->Start();
    return *devices_.back();
  }

  fw::ProductionSetup Setup(const std::vector<sim::Simulator*>& devices) {
    fs::create_directory(folder / "saved");
    fw::ProductionSetup setup;
    setup.line.firmwareFile = FWS_DEMO_ROM;
    setup.line.firmware = fw::ReadFirmwareFile(FWS_DEMO_ROM);
    setup.line.backupDir = folder / "saved";
    setup.line.journalPath = folder / "journal.jsonl";
    setup.line.storePath = folder / "absent.ini";
    setup.iniPath = folder / "fwservice.ini";
    for (sim::Simulator* device : devices) setup.ports.push_back(fw::PortChoice{0, device->PortPath()});
    return setup;
  }

  guitest::TempFolder folder;
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

TEST_F(ProductionWindowTest, F5ServesEveryStationAndAPulledCableFailsOnlyItsOwn) {
  std::vector<sim::Simulator*> devices;
  for (uint8_t seed : {3, 50, 101}) devices.push_back(&StartDevice(sim::Options{}, seed));
  sim::Options pulled;
  // The cable pulled at the download's fifth page: the line comes back
  // under another name, too late for this job.
  pulled.faults.push_back(sim::ParseFault("hangup:cmd=20:at=5"));
  devices.push_back(&StartDevice(pulled, 200));

  fw::ProductionWindow window(Setup(devices));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(window.windowTitle(), "Производство — demo-4100.rom");

  QTest::keyClick(&window, Qt::Key_F5);
  ASSERT_TRUE(window.AnyRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.AnyRunning(); }, 100000));

  const std::vector<uint8_t> rom = fw::ReadFirmwareFile(FWS_DEMO_ROM);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window.Tile(i + 1)->CurrentState(), State::Done);
    EXPECT_EQ(window.Tile(i + 1)->findChild<QLabel*>("resultLabel")->text(), "✔ Готово");
    const auto program = devices[static_cast<std::size_t>(i)]->ProgramMemory();
    ASSERT_EQ(program.size(), 16u);
    for (uint32_t p = 0; p < 16; ++p) {
      const auto page = program.find(0x4000 + p * 1024);
      ASSERT_NE(page, program.end());
      EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), rom.begin() + p * 1024)) << p;
    }
  }
  fw::ProductionTile& failed = *window.Tile(4);
  EXPECT_EQ(failed.CurrentState(), State::Failed);
  EXPECT_EQ(failed.findChild<QLabel*>("resultLabel")->text().left(9), "✘ Ошибка:");
  EXPECT_TRUE(failed.findChild<QLabel*>("noteLabel")->text().startsWith("Настройки МК сохранены в файле "));

  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 4u);
  std::map<std::string, json> byStation;
  for (const json& line : journal) byStation[line["station"]] = line;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(byStation[devices[static_cast<std::size_t>(i)]->PortPath()]["result"], "done");
  const json& pulledLine = byStation[window.Tile(4)->findChild<QLabel*>("portLabel")->text().mid(3).toStdString()];
  EXPECT_NE(pulledLine["result"], "done");
  EXPECT_FALSE(pulledLine["error"].is_null());
  EXPECT_EQ(pulledLine["steps"][1]["step"], "flash");
  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(folder / "saved")) backups += entry.path().extension() == ".nstr";
  EXPECT_EQ(backups, 4u);
}

TEST_F(ProductionWindowTest, ALineOfRs232AdaptersIsServedAsRs232) {
  // An adapter that does not echo: a line set up as RS485 with echo would
  // take the device's reply for its own request and fail every exchange.
  sim::Simulator& device = StartDevice(sim::Options{}, 9, false);
  fw::ProductionSetup setup = Setup({&device});
  setup.line.portType = 0;
  fw::ProductionWindow window(std::move(setup));
  window.show();
  window.StartIdle();
  // Served in under a second; read as echoing, each exchange would first wait
  // out the echo's time-out, and the job would take minutes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.AnyRunning(); }, 30000));
  EXPECT_EQ(window.Tile(1)->CurrentState(), State::Done);
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["result"], "done");
}

TEST_F(ProductionWindowTest, ClosingWhileStationsWaitAsksThenStopsThemAndSaysWhichFinished) {
  sim::Options silent;
  silent.waitForPowerOn = true;  // never switched on
  std::vector<sim::Simulator*> devices{&StartDevice(silent, 7), &StartDevice(silent, 8)};
  fw::ProductionWindow window(Setup(devices));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // From the keyboard: Tab to «Старт», Enter.
  window.findChild<QPushButton*>("startAllButton")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(window.AnyRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Tile(1)->findChild<QLabel*>("promptLabel")->isVisible(); }, 10000));

  // Asked first (Esc closes as the close button does): "No" leaves the
  // stations running.
  auto no = guitest::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(no->ran);
  EXPECT_TRUE(window.AnyRunning());

  QString summary;
  auto yes = guitest::WhenModal<QMessageBox>([&summary](QMessageBox* box) {
    box->button(QMessageBox::Yes)->click();
    // The summary comes once the stations have stopped.
    guitest::WhenModal<QMessageBox>([&summary](QMessageBox* end) {
      summary = end->text();
      end->accept();
    }, 20000);
  });
  window.close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !summary.isEmpty(); }, 20000));
  EXPECT_TRUE(yes->ran);
  EXPECT_FALSE(window.AnyRunning());
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(window.Tile(i)->CurrentState(), State::Stopped);
  EXPECT_TRUE(summary.contains("1. " + QString::fromStdString(devices[0]->PortPath()) + ": остановлено")) << summary.toStdString();
  EXPECT_EQ(JournalLines(folder / "journal.jsonl").size(), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
  // The line and the window's size are kept for the next start.
  const std::string ini = guitest::ReadFile(folder / "fwservice.ini");
  EXPECT_NE(ini.find("Ports=" + fw::ProductionWindow::PortsText(Setup(devices).ports)), std::string::npos) << ini;
  EXPECT_NE(ini.find("Width=" + std::to_string(window.width())), std::string::npos) << ini;
}

// The records a restore sends (each but its last 4 bytes, which the device
// keeps) hold the same bytes in both memories.
bool SameRecords(const std::array<uint8_t, 4096>& a, const std::array<uint8_t, 4096>& b) {
  const int count = a[32];
  for (int k = 1; k <= count; ++k) {
    const std::size_t address = a[36 + 4 * (k - 1)] | (a[37 + 4 * (k - 1)] << 8);
    const std::size_t length = a[38 + 4 * (k - 1)] | (a[39 + 4 * (k - 1)] << 8);
    if (!std::equal(a.begin() + address, a.begin() + address + length - 4, b.begin() + address)) return false;
  }
  return count > 0;
}

TEST_F(ProductionWindowTest, AStationStoppedAfterItsDownloadIsFinishedFromItsFirstBackup) {
  sim::Options options;
  // The cable pulled at the first restore request; the line comes back under
  // the same name.
  options.faults.push_back(sim::ParseFault("hangup:cmd=12:count=1"));
  options.linkPath = folder / "device";
  sim::Simulator& device = StartDevice(options, 70);
  const std::array<uint8_t, 4096> customer = device.SettingsMemory();
  fw::ProductionSetup setup = Setup({&device});
  setup.ports[0].path = options.linkPath;  // the station's name across the hang-up
  fw::ProductionWindow window(std::move(setup));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  QTest::keyClick(&window, Qt::Key_1);
  ASSERT_TRUE(window.AnyRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.AnyRunning(); }, 60000));
  ASSERT_EQ(window.Tile(1)->CurrentState(), State::Failed);
  const std::array<uint8_t, 4096> reset = sim::MakeSettingsMemory(3, {40, 100, 7, 64}, 250);
  ASSERT_FALSE(SameRecords(reset, customer));
  device.SetSettingsMemory(reset);  // the new firmware's own settings

  QTest::keyClick(&window, Qt::Key_1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.AnyRunning(); }, 60000));
  EXPECT_EQ(window.Tile(1)->CurrentState(), State::Done);
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 2u);
  const std::string backup = journal[0]["backup"]["file"];
  // As shown: the name's break places (zero width spaces) are not seen.
  EXPECT_EQ(window.Tile(1)->findChild<QLabel*>("noteLabel")->text().remove(QChar(0x200B)).toStdString(),
            "Восстановление из " + backup + ": обслуживание было прервано");
  EXPECT_EQ(journal[1]["resumes"]["start"], journal[0]["start"]);
  EXPECT_EQ(journal[1]["backup"]["file"], backup);
  EXPECT_TRUE(SameRecords(device.SettingsMemory(), customer)) << "the first backup's settings";
}

}  // namespace
