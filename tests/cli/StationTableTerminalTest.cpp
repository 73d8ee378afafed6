// `fwservice-cli service` with two stations on an operator's terminal: the
// built program's stdin, stdout and stderr on a pseudo-terminal of the test,
// its output run through a terminal emulator. The live table must stay one
// table, redrawn in place (one line up per row, then erased), at any width;
// a station whose device never answers shows as failed while the other goes
// on; the summary follows the table's last drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/cli/TerminalProcess.h"
#include "tests/support/ScopedVariable.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = FWS_CLI_EXE;
const std::string kDemoRom = FWS_DEMO_ROM;

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t Cells(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsHeader(const std::string& line) { return StartsWith(line, "Порт ") && line.find("Шаг") != std::string::npos; }

std::vector<std::size_t> Headers(const std::vector<std::string>& lines) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (IsHeader(lines[i])) at.push_back(i);
  return at;
}

std::string Screen(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "|" + line + "\n";
  return text;
}

struct TableCase {
  int columns;
  // Wide enough for every column of a row (else rows are cut at the edge).
  bool wholeRows;
};

class StationTableOnTerminal : public ::testing::TestWithParam<TableCase> {
 protected:
  sim::Simulator& StartDevice(sim::Options options) {
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    devices_.back()->SetSettingsMemory(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, 5));
    devices_.back()->Start();
    return *devices_.back();
  }
  TempFolder folder;

 private:
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

TEST_P(StationTableOnTerminal, OneTableRedrawnInPlaceWithAFailedStationAndTheSummaryBelow) {
  const TableCase c = GetParam();
  sim::Options options;
  options.echo = true;
  options.powerCyclePolls = 2;  // the operator's power cycle before each step
  // Paced, so that the download is still running when the other station
  // gives up.
  options.baud = 38400;
  const std::string good = StartDevice(options).PortPath();
  options.waitForPowerOn = true;  // never switched on
  options.baud = 0;
  const std::string dead = StartDevice(options).PortPath();
  fs::copy_file(kDemoRom, folder / "demo.rom");

  // The emulator is an xterm, whatever terminal (if any) runs the tests.
  fwtest::ScopedVariable term("TERM", "xterm-256color");
  TerminalProcess terminal(kCli, {"service", "demo.rom", "--port", good, "--port", dead, "--timeout", "3"},
                           folder.Path(), c.columns, 200);
  ASSERT_TRUE(terminal.Started());

  const std::regex downloading("^" + good + " +2/3 flash +загрузка прошивки" +
                               (c.wholeRows ? " +[0-9]{1,3} % +[0-9]+ Б/с$" : ""));
  bool sawDownload = false;
  bool sawFailedWhileOtherRuns = false;
  std::string badScreen;
  // A hung program fails the test, not the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (terminal.Pump(1000) && std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> lines = terminal.Lines();
    const std::vector<std::size_t> headers = Headers(lines);
    // Between an erasure and the next drawing there may be no table; never two.
    if (headers.size() > 1 && badScreen.empty()) badScreen = Screen(lines);
    if (headers.size() != 1 || headers[0] + 2 >= lines.size()) continue;
    const std::string& goodRow = lines[headers[0] + 1];
    const std::string& deadRow = lines[headers[0] + 2];
    sawDownload = sawDownload || std::regex_search(goodRow, downloading);
    sawFailedWhileOtherRuns = sawFailedWhileOtherRuns ||
                              (EndsWith(deadRow, "ошибка, код 7") && StartsWith(goodRow, good + " ") &&
                               !EndsWith(goodRow, "готово") && goodRow.find("ошибка") == std::string::npos);
  }
  const int status = terminal.Finish(30000);
  const std::vector<std::string> lines = terminal.Lines();
  const std::string screen = Screen(lines);

  EXPECT_EQ(status, 7) << screen;
  EXPECT_TRUE(badScreen.empty()) << "a stale table was left on the screen:\n" << badScreen;
  EXPECT_TRUE(sawDownload) << screen;
  if (c.wholeRows) {
    EXPECT_TRUE(sawFailedWhileOtherRuns) << screen;
  }

  // Redrawn in place: up over the header and both rows, erased to the end of
  // the screen, many times.
  std::size_t redraws = 0;
  for (std::size_t at = 0; (at = terminal.Raw().find("\033[3A\r\033[J", at)) != std::string::npos; ++at) ++redraws;
  EXPECT_GE(redraws, 5u);

  // One table at the end, its rows whole lines that fit the width, the
  // failed station's warning above it and the summary below.
  const std::vector<std::size_t> headers = Headers(lines);
  ASSERT_EQ(headers.size(), 1u) << screen;
  const std::size_t h = headers[0];
  ASSERT_LT(h + 3, lines.size()) << screen;
  for (std::size_t i = h; i <= h + 2; ++i)
    EXPECT_LT(Cells(lines[i]), static_cast<std::size_t>(c.columns)) << lines[i];
  EXPECT_TRUE(StartsWith(lines[h + 1], good + " ")) << screen;
  EXPECT_TRUE(StartsWith(lines[h + 2], dead + " ")) << screen;
  if (c.wholeRows) {
    EXPECT_TRUE(EndsWith(lines[h + 1], "  готово")) << screen;
    EXPECT_TRUE(EndsWith(lines[h + 2], "  ошибка, код 7")) << screen;
  }
  EXPECT_NE(std::find(lines.begin(), lines.begin() + h, dead + ": Загрузчик не ответил за 3 с."), lines.begin() + h)
      << screen;
  EXPECT_EQ(lines[h + 3], "Итог:") << screen;
  std::string summary;
  for (std::size_t i = h + 4; i < lines.size(); ++i) summary += lines[i];
  EXPECT_TRUE(std::regex_match(summary, std::regex("  " + good + ": готово, МК 0x01/0x4100 -> 0x01/0x4100, "
                                                   "прошивка demo\\.rom, настройки [^ ]+\\.nstr, [0-9.]+ с"
                                                   "  " + dead + ": ошибка \\(timeout\\), .*")))
      << screen;
}

INSTANTIATE_TEST_SUITE_P(Widths, StationTableOnTerminal,
                         ::testing::Values(TableCase{120, true}, TableCase{48, false}),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                           return std::to_string(info.param.columns) + "Columns";
                         });

}  // namespace
}  // namespace clitest
