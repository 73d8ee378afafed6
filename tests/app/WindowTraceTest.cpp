// The window's wire trace, asked for in its ini file ([Debug] Trace=path):
// a backup through the window's button against the simulated device, and the
// trace file read back: every line a stamped event of the one station, the
// stamps never going back, the requests those the device heard, each answered
// by a reply or a time-out, and the faults the device was told to make shown
// as garbage, time-outs and retries. Without the key, no file.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "sim/Simulator.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/FrameHex.h"
#include "tests/gui/GuiTestSupport.h"
#include "util/AccessGate.h"

namespace {

namespace fs = std::filesystem;

struct TraceLine {
  unsigned long ms = 0;
  std::string kind;
  std::string rest;
};

std::vector<std::string> KindOnly(const std::vector<TraceLine>& lines, const std::string& kind) {
  std::vector<std::string> rests;
  // A frame read from the line ends with when its first byte came.
  for (const TraceLine& line : lines)
    if (line.kind == kind) rests.push_back(line.rest.substr(0, line.rest.find(" (first byte at ")));
  return rests;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class WindowTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    savedCwd_ = QDir::currentPath();
    fs::create_directory(dir_ / "work");
  }
  void TearDown() override {
    form_.reset();
    QDir::setCurrent(savedCwd_);
    fw::PasswordUnlocked = false;
  }

  // The device as the window meets it: RS485 (the request echoed), a power
  // cycle before the step, and faults on the reads of the settings records.
  void StartDevice(const std::vector<std::string>& faults) {
    sim::Options options;
    options.echo = true;
    options.powerCyclePolls = 2;
    for (const std::string& fault : faults) options.faults.push_back(sim::ParseFault(fault));
    device_ = std::make_unique<sim::Simulator>(options);
    device_->SetSettingsMemory(sim::MakeSettingsMemory(3, {40, 100, 7}, 9));
    device_->Start();
  }
  // The ini beside nothing else in the test's folder; the window then works
  // in a folder of its own, as after a file dialog moved it.
  void BackUpThroughTheWindow(const std::string& extraIni) {
    ClickBackup(extraIni);
    ASSERT_TRUE(ui_.errors.empty()) << ui_.errors.front();
    ASSERT_EQ(ui_.infos.size(), 1u);
    EXPECT_EQ(ui_.infos[0].rfind("Настройки сохранены в файл ", 0), 0u) << ui_.infos[0];
  }
  void ClickBackup(const std::string& extraIni) {
    guitest::WriteFile(dir_ / "fwservice.ini",
                       "[Ports]\r\nCOM1=" + device_->PortPath() + "\r\n[RS232]\r\nPort=1\r\n" + extraIni);
    fw::CoreOptions options;
    options.iniPath = dir_ / "fwservice.ini";
    form_ = std::make_unique<MainWindow>(options, guitest::UniqueInstanceName());
    form_->show();
    QDir::setCurrent(QString::fromStdString(dir_ / "work"));
    QTest::mouseClick(form_->backupButton, Qt::LeftButton);
  }

  // The file's lines, each of which must be a stamped event of the window.
  std::vector<TraceLine> ReadTrace(const std::string& path) { return ParseTrace(guitest::ReadFile(path)); }
  std::vector<TraceLine> ParseTrace(const std::string& textOfFile) {
    static const std::regex kLine("^ *([0-9]+) ms fwservice (request|echo|reply|garbage|timeout|retry|purge|--) +(.+)$");
    std::vector<TraceLine> lines;
    std::istringstream text(textOfFile);
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
      if (m.empty()) continue;
      lines.push_back({std::stoul(m[1]), m[2], m[3]});
    }
    return lines;
  }

  fwtest::ScriptedUi ui_;
  guitest::TempFolder dir_;
  QString savedCwd_;
  std::unique_ptr<sim::Simulator> device_;
  std::unique_ptr<MainWindow> form_;
};

TEST_F(WindowTraceTest, TheTraceShowsEveryFrameOfABackupAndItsFaults) {
  // Command 5 reads a settings record: the third reply spoilt, the tenth
  // request swallowed.
  StartDevice({"checksum:cmd=5:at=3", "noreply:cmd=5:at=10"});
  BackUpThroughTheWindow("[Debug]\r\nTrace=" + (dir_ / "trace.txt") + "\r\n");

  const std::vector<TraceLine> lines = ReadTrace(dir_ / "trace.txt");
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].ms, lines[i].ms) << "line " << i;

  // Every request the device heard, in order, and each read back as the
  // line's echo; bytes as two hex digits each.
  std::vector<std::string> heard;
  for (const sim::Frame& frame : device_->Requests()) heard.push_back(fwtest::FrameHex(frame));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(KindOnly(lines, "request"), heard);
  EXPECT_EQ(KindOnly(lines, "echo"), heard);
  static const std::regex kHex("^[0-9A-F]{2}( [0-9A-F]{2})*$");
  for (const char* kind : {"request", "echo", "reply", "garbage"})
    for (const std::string& bytes : KindOnly(lines, kind)) EXPECT_TRUE(std::regex_match(bytes, kHex)) << bytes;

  // Each request ends in a reply or a time-out (the silent polls of the power
  // cycle, the swallowed request, the spoilt reply); the spoilt reply is
  // shown as garbage, and both failed reads are tried again.
  std::size_t silences = 0;
  for (const std::string& text : KindOnly(lines, "timeout")) silences += text.rfind("(echo)", 0) != 0;
  EXPECT_EQ(KindOnly(lines, "reply").size() + silences, heard.size());
  ASSERT_EQ(KindOnly(lines, "garbage").size(), 1u);
  std::size_t retries = 0;
  for (const std::string& text : KindOnly(lines, "retry")) retries += text.rfind("2 after: ", 0) == 0;
  EXPECT_GE(retries, 2u);
  EXPECT_FALSE(KindOnly(lines, "purge").empty());
  // The step's end closes its part of the file, the last line of it.
  EXPECT_EQ(KindOnly(lines, "--"), std::vector<std::string>{"backup: done"});
  EXPECT_EQ(lines.back().kind, "--");
}

// A technician may kill the program while an error box is up: the failed
// step's frames must already be in the file then, not only once the box is
// closed.
TEST_F(WindowTraceTest, AFailedStepsFramesAreOnDiskWhileItsErrorBoxIsUp) {
  StartDevice({"noreply:cmd=5:count=0"});  // no settings record is ever read
  std::string atTheBox;
  std::size_t heardAtTheBox = 0;
  ui_.onMessageBox = [&] {
    atTheBox = guitest::ReadFile(dir_ / "trace.txt");
    heardAtTheBox = device_->Requests().size();
  };
  ClickBackup("[Debug]\r\nTrace=" + (dir_ / "trace.txt") + "\r\n");
  // The lost link ends the step in the application's report of a failure.
  ASSERT_EQ(ui_.unhandled.size(), 1u) << ::testing::PrintToString(ui_.log);
  EXPECT_NE(ui_.unhandled[0].find("Нет связи"), std::string::npos) << ui_.unhandled[0];

  ASSERT_FALSE(atTheBox.empty()) << "nothing on disk while the box was up";
  const std::vector<TraceLine> lines = ReadTrace(dir_ / "trace.txt");
  std::vector<std::string> heard;
  for (const sim::Frame& frame : device_->Requests()) heard.push_back(fwtest::FrameHex(frame));
  ASSERT_EQ(heard.size(), heardAtTheBox);
  EXPECT_EQ(KindOnly(lines, "request"), heard);
  // The file at the box holds every request of the step and ends with the
  // last one's time-out.
  const std::vector<TraceLine> shown = ParseTrace(atTheBox);
  EXPECT_EQ(KindOnly(shown, "request"), heard);
  ASSERT_FALSE(shown.empty());
  std::size_t lastRequest = 0;
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i].kind == "request") lastRequest = i;
  bool timedOutAfter = false;
  for (std::size_t i = lastRequest + 1; i < shown.size(); ++i) timedOutAfter |= shown[i].kind == "timeout";
  EXPECT_TRUE(timedOutAfter) << atTheBox;
  EXPECT_EQ(KindOnly(lines, "--"), std::vector<std::string>{"backup: device-error"});
}

TEST_F(WindowTraceTest, ARelativeTraceNameLiesBesideTheIniFile) {
  StartDevice({});
  BackUpThroughTheWindow("[Debug]\r\nTrace=trace.txt\r\n");
  EXPECT_FALSE(ReadTrace(dir_ / "trace.txt").empty());
  EXPECT_FALSE(fs::exists(dir_ / "work/trace.txt")) << "not wherever the current folder is";
}

TEST_F(WindowTraceTest, NoTraceFileUnlessTheIniAsksForOne) {
  for (const std::string& debug : {std::string(), std::string("[Debug]\r\nTrace=\r\n")}) {
    SCOPED_TRACE(debug);
    StartDevice({});
    BackUpThroughTheWindow(debug);
    // The ini, the work folder and the backup: nothing else.
    const std::vector<std::string> files = FilesIn(dir_.Path());
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0], "fwservice.ini");
    EXPECT_EQ(files[1], "work");
    EXPECT_EQ(fs::path(files[2]).extension(), ".nstr");
    fs::remove(dir_ / files[2]);
    form_.reset();
    ui_.infos.clear();
  }
}

}  // namespace
